#!/usr/bin/env bash
# Checks that Kelvane is at home on the desktop: the desktop entry validates and agrees with
# the icons; the manual pages render without warnings; kelvane-host's systemd unit verifies;
# the program under Xvfb shows its icon and a WM_CLASS that the entry names, and under a window
# manager it asks for attention for a line logged while another window is active, and only
# then; under a headless Wayland compositor it starts with the entry's name as its app id and
# keeps its window. The packages and the metainfo have their own checks
# (scripts/check-package.sh).
# Builds a Release build in BUILD_DIR (default build-release). Each check that fails fails
# the run; a check is skipped only when its tool cannot run here, and says so.
# Usage: bash scripts/check-desktop.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build="${1:-build-release}"
id=org.example.kelvane
entry="data/$id.desktop"
manpage=data/Kelvane.1
host_manpage=data/kelvane-host.1
host_unit=data/kelvane-host.service

# shellcheck source=scripts/checks-lib.sh
source scripts/checks-lib.sh check-desktop

# The sizes of the PNG renditions in data/, e.g. "16 22 24 ... 256".
icon_sizes=$(for dir in data/icons/hicolor/*x*/apps/$id.png; do
  size="${dir#data/icons/hicolor/}"
  echo "${size%%x*}"
done | sort -n | tr '\n' ' ')

# ---- the entry and the icons agree ----

check_entry() {
  need desktop-file-validate desktop-file-utils || return
  local out
  out="$(timeout 30 desktop-file-validate "$entry" 2>&1)"
  local status=$?
  [ $status -eq 0 ] && [ -z "$out" ] || {
    fail "desktop-file-validate $entry: $out"
    return
  }
  local icon wm_class
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  wm_class="$(sed -n 's/^StartupWMClass=//p' "$entry")"
  [ "$icon" = "$id" ] || {
    fail "$entry: Icon=$icon, not $id"
    return
  }
  [ -n "$wm_class" ] || {
    fail "$entry: no StartupWMClass"
    return
  }
  local missing=""
  for size in $icon_sizes; do
    [ -f "data/icons/hicolor/${size}x${size}/apps/$id.png" ] || missing+=" $size"
    file "data/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size," ||
      missing+=" ${size}(not a ${size}x${size} PNG)"
  done
  [ -f "data/icons/hicolor/scalable/apps/$id.svg" ] || missing+=" scalable"
  case " $icon_sizes " in *" 16 "*"256 "*) ;; *) missing+=" (16 to 256 expected, have: $icon_sizes)" ;; esac
  [ -z "$missing" ] || {
    fail "icons for $id missing:$missing"
    return
  }
  pass "desktop entry $entry validates; Icon=$id with PNGs $icon_sizes and the SVG"
}

# check_manpage PAGE "HEADING..." TEXT...: renders without a warning from groff or man, has
# each heading and shows each text.
check_manpage() {
  local page="$1" headings="$2"
  shift 2
  need groff groff-base || return
  need man man-db || return
  local warnings out
  warnings="$(timeout 30 groff -k -man -Tutf8 -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || {
    fail "groff warns about $page: $warnings"
    return
  }
  out="$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout 30 man --warnings -l "$page" 2>"$work/man.err")"
  [ ! -s "$work/man.err" ] || {
    fail "man -l $page: $(cat "$work/man.err")"
    return
  }
  local heading text
  for heading in $headings; do
    grep -q "^${heading//_/ }" <<<"$out" || {
      fail "man -l $page: no ${heading//_/ } section"
      return
    }
  done
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || {
      fail "man -l $page: it does not say '$text'"
      return
    }
  done
  pass "manual page $page renders without warnings"
}

# kelvane-host's systemd unit: systemd-analyze finds nothing to say about it (no unknown
# key, no bad value), with its ExecStart pointed at the program just built; and it has
# the settings the service relies on.
check_host_unit() {
  need systemd-analyze systemd || return
  local unit="$work/kelvane-host.service" program="$PWD/$build/src/host/kelvane-host" out key
  sed "s#/usr/bin/kelvane-host#$program#g" "$host_unit" >"$unit"
  out="$(timeout 60 systemd-analyze verify --man=no "$unit" 2>&1)"
  [ -z "$out" ] || {
    fail "systemd-analyze verify $host_unit: $out"
    return
  }
  for key in Type=notify DynamicUser=yes ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes \
    LogsDirectory=kelvane-host; do
    grep -qx "$key" "$host_unit" || {
      fail "$host_unit lacks $key"
      return
    }
  done
  "$program" --help >"$work/host-help.out" 2>&1 && grep -q -- "--irc-password-file" "$work/host-help.out" || {
    fail "$program --help: $(head -3 "$work/host-help.out")"
    return
  }
  pass "$host_unit verifies; kelvane-host --help starts"
}

# ---- the running program ----

# The sizes in a window's _NET_WM_ICON: width, height, then width*height pixels, repeated.
icon_property_sizes() {
  xprop -id "$1" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' |
    awk 'BEGIN {n = 0} {v[n++] = $1} END {i = 0; while (i + 1 < n) {printf "%sx%s ", v[i], v[i+1]; i += 2 + v[i] * v[i+1]}}'
}

check_x11() {
  need Xvfb xvfb || return
  need xprop x11-utils || return
  local program="$build/src/ui/Kelvane" runtime
  runtime="$(runtime_dir)"
  start_xvfb x11 || return
  local xvfb=$xvfb_pid
  # An empty data folder: no installed icon theme entry, so the icon built into the program is
  # what the window must show.
  mkdir -p "$work/no-data"
  XDG_RUNTIME_DIR="$runtime" XDG_DATA_DIRS="$work/no-data" QT_QPA_PLATFORM=xcb \
    "$program" >"$work/x11.out" 2>&1 &
  local kelvane=$!
  started+=("$kelvane")
  local window=""
  shown_or_ended() { x_window_of "$kelvane" >/dev/null || ended "$kelvane"; }
  wait_until 20 shown_or_ended && window="$(x_window_of "$kelvane")"
  if [ -z "$window" ]; then
    fail "the program showed no window under Xvfb: $(cat "$work/x11.out")"
  else
    local wm_class sizes expected_class missing=""
    wm_class="$(xprop -id "$window" WM_CLASS)"
    sizes="$(icon_property_sizes "$window")"
    expected_class="$(sed -n 's/^StartupWMClass=//p' "$entry")"
    echo "check-desktop: window $window: $wm_class"
    echo "check-desktop: window $window: _NET_WM_ICON sizes: $sizes"
    for size in $icon_sizes; do
      case " $sizes " in *" ${size}x${size} "*) ;; *) missing+=" ${size}x${size}" ;; esac
    done
    if grep -q "^WM_CLASS(STRING) = \"[^\"]*\", \"$expected_class\"\$" <<<"$wm_class"; then
      pass "under Xvfb the main window's WM_CLASS is of class $expected_class, the entry's StartupWMClass"
    else
      fail "WM_CLASS is not of class \"$expected_class\" (the entry's StartupWMClass): $wm_class"
    fi
    if [ -z "$missing" ]; then
      pass "under Xvfb the main window's _NET_WM_ICON holds $sizes"
    else
      fail "_NET_WM_ICON lacks$missing (has: ${sizes:-nothing})"
    fi
  fi
  stop "$kelvane"
  stop "$xvfb"
  unset DISPLAY
}

# ---- attention on a new line ----

# Qt's xcb plugin asks for attention with a _NET_WM_STATE message to the root window, which
# only a window manager acts on (it sets neither that property nor the urgency hint itself):
# without one the window never shows the mark, so this check runs openbox.

# The client window that the window manager lists whose _NET_WM_PID or WM_CLASS lines match
# the extended regular expression PATTERN.
client_window() {
  local pattern="$1" window
  for window in $(timeout 5 xprop -root _NET_CLIENT_LIST 2>/dev/null | sed -n 's/^.*# //p' | tr -d ','); do
    timeout 5 xprop -id "$window" _NET_WM_PID WM_CLASS 2>/dev/null | grep -qE "$pattern" && {
      echo "$window"
      return 0
    }
  done
  return 1
}
wm_running() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
active_is() { timeout 5 xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -q "# $1\$"; }
# What a window tells the window manager about attention; fails when it cannot be read.
attention_of() { timeout 5 xprop -id "$1" _NET_WM_STATE WM_HINTS 2>&1; }
marked() { attention_of "$1" | grep -qE '_NET_WM_STATE_DEMANDS_ATTENTION|urgency hint bit is set'; }
unmarked() {
  local out
  out="$(attention_of "$1")" && grep -q '^_NET_WM_STATE' <<<"$out" &&
    ! grep -qE '_NET_WM_STATE_DEMANDS_ATTENTION|urgency hint bit is set' <<<"$out"
}
# The command that runs a command inside the network namespace of process PID.
in_namespace_of() {
  if [ "$(id -u)" -eq 0 ]; then
    echo "nsenter --net=/proc/$1/ns/net"
  else
    echo "nsenter --target $1 --user --net --preserve-credentials"
  fi
}

# Starts a raw member NAME in the namespace of process PID: it connects to port 5100 there;
# what it receives is appended to $work/NAME.in; send NAME TEXT sends TEXT as one message.
# Closing its writer (end_peer NAME) ends it.
declare -A peer_fd peer_pid
start_peer() {
  local name="$1" pid="$2" fd
  mkfifo "$work/$name.out"
  : >"$work/$name.in"
  # shellcheck disable=SC2016,SC2046 # the peer expands its own variables; the nsenter words split
  $(in_namespace_of "$pid") bash -c '
    exec 3<>/dev/tcp/127.0.0.1/5100 || exit 1
    cat <&3 >>"$1" &
    reader=$!
    cat "$2" >&3
    kill "$reader" 2>/dev/null' peer "$work/$name.in" "$work/$name.out" 2>"$work/$name.err" &
  peer_pid[$name]=$!
  started+=("$!")
  exec {fd}<>"$work/$name.out" # read-write: opening never waits for the reader
  peer_fd[$name]=$fd
}
send() { printf '%s' "$2" >&"${peer_fd[$1]}"; }
received() { grep -qF -- "$2" "$work/$1.in"; }
end_peer() {
  local fd="${peer_fd[$1]}"
  exec {fd}>&-
  unset "peer_fd[$1]"
  wait_until 5 ended "${peer_pid[$1]}"
  stop "${peer_pid[$1]}"
}

# Makes window WINDOW the active one and waits until the window manager says it is.
activate() {
  timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1
  wait_until 5 active_is "$1"
}

# bob says line TEXT and carol receives its relay, which the host sends after logging it.
say() {
  send bob "Message:$1"
  wait_until 5 received carol "Message:<bob> $1"
}

# With another window active, lines arrive until the window is marked (a focus change reaches
# Qt a moment after the window manager); prints how many it took. Fails after 10 s.
marked_while_away() {
  local window="$1" round="$2" n=0 deadline=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$deadline" ]; do
    n=$((n + 1))
    say "away $round.$n" || return 1
    wait_until 1 marked "$window" && {
      echo "$n"
      return 0
    }
  done
  return 1
}

check_attention() {
  need Xvfb xvfb || return
  need xprop x11-utils || return
  need openbox openbox || return
  need xdotool xdotool || return
  need xlogo x11-apps || return
  need ip iproute2 || return
  need nsenter util-linux || return
  # The program hosts on port 5100 in a network namespace of its own, so that no other
  # program on this machine can hold the port or reach it.
  local isolate=(unshare --net)
  [ "$(id -u)" -eq 0 ] || isolate+=(--map-root-user)
  if ! timeout 10 "${isolate[@]}" ip link set lo up 2>"$work/unshare.err"; then
    skip "no network namespace can be made here (${isolate[*]}: $(cat "$work/unshare.err")), so the attention mark is not checked"
    return
  fi
  local program="$build/src/ui/Kelvane" runtime
  runtime="$(runtime_dir)"
  start_xvfb attention || return
  local xvfb=$xvfb_pid
  mkdir -p "$work/wm-config" "$work/wm-cache"
  XDG_CONFIG_HOME="$work/wm-config" XDG_CACHE_HOME="$work/wm-cache" \
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
  local wm=$!
  started+=("$wm")
  local kelvane="" other="" window=""
  if ! wait_until 10 wm_running; then
    fail "openbox did not start under Xvfb: $(tail -3 "$work/openbox.log")"
  else
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb "${isolate[@]}" \
      sh -c 'ip link set lo up && exec "$@"' sh "$program" >"$work/attention.out" 2>&1 &
    kelvane=$!
    started+=("$kelvane")
    shown() { window="$(client_window "^_NET_WM_PID\(CARDINAL\) = $kelvane\$")"; }
    wait_until 20 shown || window=""
  fi
  if [ -n "$kelvane" ] && [ -z "$window" ]; then
    fail "under openbox the program showed no window: $(cat "$work/attention.out")"
  elif [ -n "$window" ]; then
    attention_steps
  fi
  local name
  for name in "${!peer_fd[@]}"; do end_peer "$name"; done
  [ -z "$other" ] || stop "$other"
  [ -z "$kelvane" ] || stop "$kelvane"
  stop "$wm"
  stop "$xvfb"
  unset DISPLAY
}

# The steps of check_attention once the main window is shown: the program hosts, bob and carol
# join, lines arrive while it is active and while xlogo is.
attention_steps() {
  # Hosting: a click on "親(Server Mode)" (at 208,16 in the panel below the menu bar).
  timeout 5 xdotool mousemove --window "$window" 240 42 click 1
  listening() { grep -q ':13EC 00000000:0000 0A' "/proc/$kelvane/net/tcp"; }
  wait_until 10 listening || {
    fail "the click on 親(Server Mode) did not make the program listen on port 5100: $(cat "$work/attention.out")"
    return
  }
  local name
  for name in bob carol; do
    start_peer "$name" "$kelvane"
    send "$name" "Enter:$name"
  done
  wait_until 10 received bob "Enter:carol" && wait_until 5 received carol "Enter:bob" || {
    fail "bob and carol did not join the program's chat: $(cat "$work"/bob.err "$work"/carol.err)"
    return
  }

  activate "$window" || {
    fail "the main window could not be made active: $(timeout 5 xprop -root _NET_ACTIVE_WINDOW)"
    return
  }
  say "here" || {
    fail "a line from bob was not relayed to carol"
    return
  }
  if wait_until 2 marked "$window"; then
    fail "a line logged while the main window is active marked it: $(attention_of "$window")"
  elif ! unmarked "$window"; then
    fail "the main window's attention state could not be read: $(attention_of "$window")"
  else
    echo "check-desktop: while active, 2 s after a line: $(attention_of "$window" | tr -s '\n\t' ' ')"
    pass "under openbox a line logged while the main window is active leaves it unmarked"
  fi

  xlogo -geometry 120x120+700+500 >/dev/null 2>&1 &
  other=$!
  started+=("$other")
  local logo=""
  logo_shown() { logo="$(client_window '^WM_CLASS\(STRING\) = "xlogo"')"; }
  wait_until 10 logo_shown && activate "$logo" || {
    fail "the other window (xlogo) could not be made active"
    return
  }
  local lines
  lines="$(marked_while_away "$window" 1)" || {
    fail "lines logged while another window is active did not mark the main window in 10 s: $(attention_of "$window")"
    return
  }
  echo "check-desktop: with xlogo active, after $lines line(s): $(attention_of "$window" | tr -s '\n\t' ' ')"
  pass "under openbox a line logged while another window is active marks the main window (_NET_WM_STATE_DEMANDS_ATTENTION)"

  activate "$window" && wait_until 5 unmarked "$window" || {
    fail "activating the main window did not clear its mark: $(attention_of "$window")"
    return
  }
  activate "$logo" && lines="$(marked_while_away "$window" 2)" || {
    fail "after the window was activated and left again, a new line did not mark it: $(attention_of "$window")"
    return
  }
  pass "activating the main window clears the mark, and the next line while away sets it again"
}

check_wayland() {
  need weston weston || return
  local program="$build/src/ui/Kelvane" runtime socket=wayland-kelvane
  runtime="$(runtime_dir)"
  XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so \
    --shell=kiosk-shell.so --socket="$socket" --idle-time=0 >"$work/weston.log" 2>&1 &
  local weston=$!
  started+=("$weston")
  listening_or_ended() { test -S "$runtime/$socket" || ended "$weston"; }
  wait_until 10 listening_or_ended
  if ! test -S "$runtime/$socket" || ended "$weston"; then
    skip "weston's headless backend cannot run here, so the Wayland start is not checked: $(tail -3 "$work/weston.log")"
    stop "$weston"
    return
  fi
  # WAYLAND_DEBUG makes libwayland log the client's requests: the app id it gives and the
  # buffers it attaches show that the window is there, from Qt's Wayland plugin.
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    WAYLAND_DEBUG=client "$program" >"$work/wayland.out" 2>&1 &
  local kelvane=$!
  started+=("$kelvane")
  drawn_or_ended() {
    grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' "$work/wayland.out" || ended "$kelvane"
  }
  if ! wait_until 20 drawn_or_ended; then
    fail "under Wayland the program drew no window in 20 s"
  elif ended "$kelvane"; then
    fail "under Wayland the program ended: $(grep -v '^\[' "$work/wayland.out" | tail -5)"
  else
    sleep 2 # the window must stay: the program must not end or lose its connection
    local app_id
    app_id="$(grep -o 'xdg_toplevel@[0-9]*\.set_app_id("[^"]*")' "$work/wayland.out" | head -1)"
    echo "check-desktop: under Wayland: ${app_id:-no app id}"
    if ended "$kelvane"; then
      fail "under Wayland the program ended after showing its window: $(grep -v '^\[' "$work/wayland.out" | tail -5)"
    elif grep -qiE 'Failed to create wl_display|could not connect|failed to start|could not load the Qt platform plugin' "$work/wayland.out"; then
      fail "under Wayland Qt did not connect: $(grep -iE 'wl_display|connect|plugin' "$work/wayland.out" | head -3)"
    elif ! grep -qF ".set_app_id(\"$id\")" <<<"$app_id"; then
      fail "under Wayland the app id is not $id: ${app_id:-none}"
    else
      pass "under weston (headless) the program runs on Wayland with app id $id and keeps its window"
    fi
  fi
  stop "$kelvane"
  stop "$weston"
}

# ---- the run ----

check_entry
check_manpage "$manpage" "NAME SYNOPSIS DESCRIPTION OPTIONS FILES" 5100 "親(Server Mode)" "子(Client Mode)"
check_manpage "$host_manpage" "NAME SYNOPSIS DESCRIPTION OPTIONS SIGNALS EXIT_STATUS ENVIRONMENT FILES" \
  5100 --irc-password-file LoadCredential= SIGHUP NOTIFY_SOCKET
if timeout 600 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >"$work/configure.log" 2>&1 && timeout 1200 cmake --build "$build" >"$work/build.log" 2>&1; then
  check_x11
  check_attention
  check_wayland
  check_host_unit
else
  fail "the Release build in $build: $(tail -20 "$work/configure.log" "$work/build.log")"
fi

finish
