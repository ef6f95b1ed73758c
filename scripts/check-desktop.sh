#!/usr/bin/env bash
# Checks that Kelvane is at home on the desktop: the desktop entry and the metainfo validate
# and agree with the icons; the manual page renders without warnings; the program under Xvfb
# shows its icon and a WM_CLASS that the entry names; under a headless Wayland compositor it
# starts with the entry's name as its app id and keeps its window; the Debian package built
# by CPack holds the stripped program and its files and depends on Qt's libraries.
# Builds a Release build in BUILD_DIR (default build-release). Each check that fails fails
# the run; a check is skipped only when its tool cannot run here, and says so.
# Usage: bash scripts/check-desktop.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build="${1:-build-release}"
id=org.example.kelvane
entry="data/$id.desktop"
metainfo="data/$id.metainfo.xml"
manpage=data/kelvane.1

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
  echo "check-desktop: PASS $1"
  passed=$((passed + 1))
}
fail() {
  echo "check-desktop: FAIL $1" >&2
  failed=$((failed + 1))
}
skip() {
  echo "check-desktop: SKIP $1" >&2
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

# The sizes of the PNG renditions in data/, e.g. "16 22 24 ... 256".
icon_sizes=$(for dir in data/icons/hicolor/*x*/apps/$id.png; do
  size="${dir#data/icons/hicolor/}"
  echo "${size%%x*}"
done | sort -n | tr '\n' ' ')

# ---- the entry, the metainfo and the icons agree ----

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

check_metainfo() {
  need appstreamcli appstream || return
  local out status
  out="$(timeout 60 appstreamcli validate --no-net --explain "$metainfo" 2>&1)"
  status=$?
  if [ $status -ne 0 ] || grep -q '^[EW]:' <<<"$out"; then
    fail "appstreamcli validate $metainfo (exit $status): $out"
    return
  fi
  grep -q "<id>$id</id>" "$metainfo" &&
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || {
    fail "$metainfo: its id or launchable is not $id / $id.desktop"
    return
  }
  pass "metainfo $metainfo validates without errors or warnings; id $id, launchable $id.desktop"
}

check_manpage() {
  need groff groff-base || return
  need man man-db || return
  local warnings out
  warnings="$(timeout 30 groff -k -man -Tutf8 -ww -z "$manpage" 2>&1)"
  [ -z "$warnings" ] || {
    fail "groff warns about $manpage: $warnings"
    return
  }
  out="$(LC_ALL=C.UTF-8 MANWIDTH=80 timeout 30 man --warnings -l "$manpage" 2>"$work/man.err")"
  [ ! -s "$work/man.err" ] || {
    fail "man -l $manpage: $(cat "$work/man.err")"
    return
  }
  local heading
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS FILES; do
    grep -q "^$heading" <<<"$out" || {
      fail "man -l $manpage: no $heading section"
      return
    }
  done
  grep -q "5100" <<<"$out" && grep -q "親(Server Mode)" <<<"$out" && grep -q "子(Client Mode)" <<<"$out" || {
    fail "man -l $manpage: the modes or the port are not described"
    return
  }
  pass "manual page $manpage renders without warnings"
}

# ---- the running program ----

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

# The sizes in a window's _NET_WM_ICON: width, height, then width*height pixels, repeated.
icon_property_sizes() {
  xprop -id "$1" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' |
    awk 'BEGIN {n = 0} {v[n++] = $1} END {i = 0; while (i + 1 < n) {printf "%sx%s ", v[i], v[i+1]; i += 2 + v[i] * v[i+1]}}'
}

check_x11() {
  need Xvfb xvfb || return
  need xprop x11-utils || return
  local program="$build/src/ui/Kelvane" display_file="$work/display" runtime
  runtime="$(runtime_dir)"
  # -displayfd picks a free display and writes its number once the server accepts clients.
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$display_file" 2>"$work/xvfb.err" &
  local xvfb=$!
  started+=("$xvfb")
  wait_until 10 test -s "$display_file" || {
    fail "Xvfb did not start: $(cat "$work/xvfb.err")"
    return
  }
  DISPLAY=":$(cat "$display_file")"
  export DISPLAY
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

# ---- the package ----

check_package() {
  need cpack cmake || return
  need dpkg-shlibdeps dpkg-dev || return
  need file file || return
  rm -f "$build"/kelvane_*.deb
  if ! (cd "$build" && timeout 300 cpack -G DEB >"$work/cpack.log" 2>&1); then
    fail "cpack -G DEB in $build: $(tail -5 "$work/cpack.log")"
    return
  fi
  local deb
  deb="$(ls "$build"/kelvane_*.deb 2>/dev/null | head -1)"
  [ -n "$deb" ] || {
    fail "cpack made no kelvane_*.deb in $build"
    return
  }
  local depends
  depends="$(dpkg-deb --field "$deb" Depends)"
  echo "check-desktop: $(basename "$deb"): Depends: $depends"
  grep -qE '(^|, )libqt6widgets6( |,|$)' <<<"$depends" && grep -qE '(^|, )libqt6core6( |,|$)' <<<"$depends" || {
    fail "$deb: Depends names no libqt6 package: $depends"
    return
  }
  local listing missing=""
  listing="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
  local wanted=(./usr/bin/Kelvane "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml" ./usr/share/man/man1/kelvane.1
    "./usr/share/icons/hicolor/scalable/apps/$id.svg")
  for size in $icon_sizes; do wanted+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
  for path in "${wanted[@]}"; do grep -qxF "$path" <<<"$listing" || missing+=" $path"; done
  [ -z "$missing" ] || {
    fail "$deb lacks:$missing"
    return
  }
  dpkg-deb -x "$deb" "$work/deb"
  local kind
  kind="$(file -b "$work/deb/usr/bin/Kelvane")"
  grep -q "ELF.*, stripped$" <<<"$kind" || {
    fail "usr/bin/Kelvane in $deb is not a stripped program: $kind"
    return
  }
  pass "$(basename "$deb"): ${#wanted[@]} files checked, usr/bin/Kelvane stripped ($(stat -c %s "$work/deb/usr/bin/Kelvane") bytes)"
}

# ---- the run ----

check_entry
check_metainfo
check_manpage
if timeout 600 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >"$work/configure.log" 2>&1 && timeout 1200 cmake --build "$build" >"$work/build.log" 2>&1; then
  check_x11
  check_wayland
  check_package
else
  fail "the Release build in $build: $(tail -20 "$work/configure.log" "$work/build.log")"
fi

echo "check-desktop: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
