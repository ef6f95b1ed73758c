#!/usr/bin/env bash
# Checks that the program at $1 (kelvane-host) needs Qt Core and none of Qt's graphical
# libraries, nor any display library: directly (readelf's NEEDED entries) or through
# another library (ldd's resolved list).
set -uo pipefail
program="$1"
needed="$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')" || exit 1
resolved="$(ldd "$program" | awk '{print $1}')" || exit 1
echo "NEEDED: $(echo $needed)"
grep -qx 'libQt6Core.so.6' <<<"$needed" || { echo "FAIL: libQt6Core.so.6 is not needed" >&2; exit 1; }
graphical='^lib(Qt6(Gui|Widgets|OpenGL|XcbQpa|WaylandClient|DBus)|GL|EGL|X11|xcb|wayland-|xkbcommon|fontconfig|freetype)'
if bad="$(grep -E "$graphical" <<<"$resolved")"; then
  echo "FAIL: $program needs graphical libraries: $(echo $bad)" >&2
  exit 1
fi
echo "PASS: Qt Core without any display library among $(wc -l <<<"$resolved") libraries"
