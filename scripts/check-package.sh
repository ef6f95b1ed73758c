#!/usr/bin/env bash
# Checks the Debian packages that `cpack -G DEB` makes from a Release build, as a Debian
# maintainer and a software centre would: each package holds its files (the programs
# stripped), names its libraries, carries its copyright file and changelog, and lintian finds
# no error and no warning in it; the metainfo passes appstreamcli's pedantic validation without
# a remark; then both packages install with apt, the window starts from /usr/bin under Xvfb,
# `kelvane-host --help` answers, and both remove again, leaving nothing behind.
# Builds the Release build in BUILD_DIR (default build-release) when it is not there. Each
# check that fails fails the run; a check is skipped only when it cannot run here, and says so.
# Usage: bash scripts/check-package.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build="${1:-build-release}"
id=org.example.kelvane

# shellcheck source=scripts/checks-lib.sh
source scripts/checks-lib.sh check-package

version="$(sed -n 's/^project(Kelvane VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
arch="$(dpkg --print-architecture)"
window_deb="$build/kelvane_${version}_${arch}.deb"
host_deb="$build/kelvane-host_${version}_${arch}.deb"

build_packages() {
  need cpack cmake || return 1
  need dpkg-shlibdeps dpkg-dev || return 1
  need file file || return 1
  if ! timeout 600 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$work/configure.log" 2>&1 || ! timeout 1200 cmake --build "$build" >"$work/build.log" 2>&1; then
    fail "the Release build in $build: $(tail -20 "$work/configure.log" "$work/build.log")"
    return 1
  fi
  rm -f "$build"/*.deb
  if ! (cd "$build" && timeout 300 cpack -G DEB >"$work/cpack.log" 2>&1); then
    fail "cpack -G DEB in $build: $(tail -5 "$work/cpack.log")"
    return 1
  fi
  local deb missing=""
  for deb in "$window_deb" "$host_deb"; do [ -f "$deb" ] || missing+=" $(basename "$deb")"; done
  [ -z "$missing" ] || {
    fail "cpack made no$missing in $build (made: $(cd "$build" && ls ./*.deb 2>/dev/null))"
    return 1
  }
  pass "cpack -G DEB made $(basename "$window_deb") and $(basename "$host_deb")"
}

# check_contents DEB PROGRAM WANTED...: DEB holds every WANTED path and PROGRAM stripped.
check_contents() {
  local deb="$1" program="$2"
  shift 2
  local listing missing="" path
  listing="$(dpkg-deb -c "$deb" | awk '{print ($(NF-1) == "->") ? $(NF-2) : $NF}')"
  for path in "$program" "$@"; do grep -qxF ".$path" <<<"$listing" || missing+=" $path"; done
  [ -z "$missing" ] || {
    fail "$(basename "$deb") lacks:$missing"
    return 1
  }
  local unpacked="$work/unpacked/$(basename "$deb")" kind
  mkdir -p "$unpacked"
  dpkg-deb -x "$deb" "$unpacked"
  kind="$(file -b "$unpacked$program")"
  grep -q "ELF.*, stripped$" <<<"$kind" || {
    fail "$program in $(basename "$deb") is not a stripped program: $kind"
    return 1
  }
  pass "$(basename "$deb"): $(($# + 1)) files present, $program stripped ($(stat -c %s "$unpacked$program") bytes)"
}

check_window_package() {
  local depends
  depends="$(dpkg-deb --field "$window_deb" Depends)"
  echo "check-package: $(basename "$window_deb"): Depends: $depends"
  grep -qE '(^|, )libqt6widgets6( |,|$)' <<<"$depends" && grep -qE '(^|, )libqt6core6( |,|$)' <<<"$depends" ||
    fail "$(basename "$window_deb"): Depends names no libqt6 package: $depends"
  local wanted=("/usr/share/applications/$id.desktop" "/usr/share/metainfo/$id.metainfo.xml"
    /usr/share/man/man1/Kelvane.1.gz /usr/share/man/man1/kelvane.1.gz
    /usr/share/doc/kelvane/copyright /usr/share/doc/kelvane/changelog.gz
    "/usr/share/icons/hicolor/scalable/apps/$id.svg")
  local size
  for size in 16 22 24 32 48 64 128 256; do
    wanted+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
  done
  check_contents "$window_deb" /usr/bin/Kelvane "${wanted[@]}"
}

check_host_package() {
  local depends
  depends="$(dpkg-deb --field "$host_deb" Depends)"
  echo "check-package: $(basename "$host_deb"): Depends: $depends"
  if grep -qE 'libqt6(gui|widgets)6|libx11|libgl|libwayland|libxcb' <<<"$depends"; then
    fail "$(basename "$host_deb") depends on a graphical library: $depends"
  elif ! grep -qE '(^|, )libqt6core6( |,|$)' <<<"$depends"; then
    fail "$(basename "$host_deb"): Depends names no libqt6core6: $depends"
  else
    pass "$(basename "$host_deb") depends on no graphical library"
  fi
  check_contents "$host_deb" /usr/bin/kelvane-host /usr/lib/systemd/system/kelvane-host.service \
    /usr/share/man/man1/kelvane-host.1.gz \
    /usr/share/doc/kelvane-host/copyright /usr/share/doc/kelvane-host/changelog.gz
}

# No error and no warning from lintian (Debian 12's, default profile); its other tags are shown.
check_lintian() {
  need lintian lintian || return
  local deb out
  for deb in "$window_deb" "$host_deb"; do
    out="$(timeout 300 lintian --display-info "$deb" 2>&1 | grep -v 'running with root privileges')"
    [ -z "$out" ] || echo "$out" | sed "s/^/check-package: lintian: /"
    if grep -qE '^[EW]: ' <<<"$out"; then
      fail "lintian finds errors or warnings in $(basename "$deb"): $(grep -E '^[EW]: ' <<<"$out" | head -5)"
    else
      pass "lintian: no error and no warning in $(basename "$deb")"
    fi
  done
}

# The metainfo that the package installs passes the pedantic validation without a single remark,
# and names the entry's id, the licence, the developer, the current release and a screenshot.
check_metainfo() {
  need appstreamcli appstream || return
  local metainfo="$work/unpacked/$(basename "$window_deb")/usr/share/metainfo/$id.metainfo.xml" out status
  [ -f "$metainfo" ] || {
    fail "$(basename "$window_deb") holds no metainfo"
    return
  }
  out="$(timeout 60 appstreamcli validate --pedantic --no-net --explain "$metainfo" 2>&1)"
  status=$?
  if [ $status -ne 0 ] || grep -qE '^[EWIP]: ' <<<"$out"; then
    fail "appstreamcli validate --pedantic $id.metainfo.xml (exit $status): $out"
    return
  fi
  local missing="" pattern
  for pattern in "<id>$id</id>" "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
    "<project_license>MIT</project_license>" "<developer_name>" "<release version=\"$version\" date=\"" \
    "<screenshot type=\"default\">" "<caption>" '<url type="bugtracker">'; do
    grep -qF "$pattern" "$metainfo" || missing+=" $pattern"
  done
  [ -z "$missing" ] || {
    fail "$id.metainfo.xml lacks:$missing"
    return
  }
  pass "metainfo validates (pedantic, offline) without a remark; release $version, licence, developer, screenshot"
}

# Both packages install with apt; the programs start from /usr/bin; both remove cleanly.
check_install() {
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || {
      skip "installing the packages needs root or sudo without a password"
      return
    }
    sudo="sudo -n"
  fi
  if dpkg-query -W -f='${Status}' kelvane kelvane-host 2>/dev/null | grep -q "install ok installed"; then
    skip "kelvane or kelvane-host is installed on this machine already; the install check would replace it"
    return
  fi
  if ! DEBIAN_FRONTEND=noninteractive timeout 600 $sudo apt-get install -y -qq \
    "$(realpath "$window_deb")" "$(realpath "$host_deb")" >"$work/apt.log" 2>&1; then
    fail "apt-get install of both packages: $(tail -5 "$work/apt.log")"
    return
  fi
  pass "apt-get install ./$(basename "$window_deb") ./$(basename "$host_deb")"

  local help
  help="$(timeout 10 /usr/bin/kelvane-host --help 2>&1)"
  if [ $? -eq 0 ] && grep -q -- "--port" <<<"$help" && grep -q -- "--irc" <<<"$help"; then
    pass "/usr/bin/kelvane-host --help answers with its options"
  else
    fail "/usr/bin/kelvane-host --help: $help"
  fi
  local page
  for page in Kelvane kelvane kelvane-host; do
    man -w "$page" >/dev/null 2>&1 || fail "man finds no page for $page once installed"
  done

  if need Xvfb xvfb && need xwininfo x11-utils && start_xvfb installed; then
    local xvfb=$xvfb_pid runtime
    runtime="$(runtime_dir)"
    XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb /usr/bin/Kelvane >"$work/installed.out" 2>&1 &
    local kelvane=$!
    started+=("$kelvane")
    shown_or_ended() { x_window_of "$kelvane" >/dev/null || ended "$kelvane"; }
    if wait_until 20 shown_or_ended && x_window_of "$kelvane" >/dev/null; then
      pass "/usr/bin/Kelvane shows its main window under Xvfb"
    else
      fail "/usr/bin/Kelvane showed no window under Xvfb: $(cat "$work/installed.out")"
    fi
    stop "$kelvane"
    stop "$xvfb"
    unset DISPLAY
  fi

  if ! DEBIAN_FRONTEND=noninteractive timeout 300 $sudo apt-get purge -y -qq kelvane kelvane-host \
    >"$work/purge.log" 2>&1; then
    fail "apt-get purge kelvane kelvane-host: $(tail -5 "$work/purge.log")"
    return
  fi
  local left=""
  for path in /usr/bin/Kelvane /usr/bin/kelvane-host /usr/lib/systemd/system/kelvane-host.service \
    /usr/share/doc/kelvane /usr/share/doc/kelvane-host "/usr/share/metainfo/$id.metainfo.xml"; do
    [ ! -e "$path" ] || left+=" $path"
  done
  if [ -z "$left" ]; then
    pass "apt-get purge removes both packages and their files"
  else
    fail "after apt-get purge these are still there:$left"
  fi
}

if build_packages; then
  check_window_package
  check_host_package
  check_lintian
  check_metainfo
  check_install
fi
finish
