# What the check scripts share: pass/fail/skip counting, waiting, processes they start and
# end, and an X server for a window. Sourced as: source scripts/checks-lib.sh NAME
# (NAME prefixes every line the checks print). Sets `work`, a scratch folder removed on exit.
check_name="${1:-check}"

work="$(mktemp -d)"
started=() # processes this script started, ended on exit
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
passed=0
skipped=0
pass() {
  echo "$check_name: PASS $1"
  passed=$((passed + 1))
}
fail() {
  echo "$check_name: FAIL $1" >&2
  failed=$((failed + 1))
}
skip() {
  echo "$check_name: SKIP $1" >&2
  skipped=$((skipped + 1))
}
need() { # need COMMAND PACKAGE: the test set installs every tool a check uses
  command -v "$1" >/dev/null 2>&1 && return 0
  fail "$1 is missing (package $2: bash scripts/install-deps.sh test)"
  return 1
}
# Polls COMMAND... every 0.1 s until it succeeds or SECONDS pass.
wait_until() {
  local seconds="$1"
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
# Whether process PID still runs (a child that ended stays a zombie until waited for).
alive() {
  local state
  state="$(ps -o stat= -p "$1" 2>/dev/null)" && [[ "$state" != Z* ]]
}
ended() { ! alive "$1"; }
# Ends a process this script started: TERM, then KILL after 5 s.
stop() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  wait_until 5 ended "$pid" || kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}
# A private runtime folder, as a session has one (Qt and weston want it owned and 0700).
runtime_dir() {
  local dir
  dir="$(mktemp -d "$work/runtime.XXXX")"
  chmod 700 "$dir"
  echo "$dir"
}

# Starts Xvfb on a free display, exports DISPLAY and sets xvfb_pid; NAME names its files.
start_xvfb() {
  local name="$1" display_file="$work/display.$1"
  # -displayfd picks a free display and writes its number once the server accepts clients.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$display_file" 2>"$work/xvfb.$name.err" &
  xvfb_pid=$!
  started+=("$xvfb_pid")
  wait_until 10 test -s "$display_file" || {
    fail "Xvfb did not start: $(cat "$work/xvfb.$name.err")"
    return 1
  }
  DISPLAY=":$(cat "$display_file")"
  export DISPLAY
}

# The viewable top-level window of process PID on the X display, if any.
x_window_of() {
  local pid="$1" window
  for window in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xprop -id "$window" _NET_WM_PID 2>/dev/null | grep -q "= $pid\$" || continue
    xwininfo -id "$window" | grep -q "Map State: IsViewable" && {
      echo "$window"
      return 0
    }
  done
  return 1
}

# Prints the tally and fails when any check failed; the script's last command.
finish() {
  echo "$check_name: $passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
