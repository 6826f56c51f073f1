#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, starts the installed trainer on its
# simulated camera under a virtual display, takes a screenshot, and removes the package again.
# It proves that the package installs and starts here, where the libraries are already present;
# it cannot prove what a fresh machine would pull in. Not part of CI: it installs system-wide.
#
#   packaging/check-package.sh [BUILD_DIR]     (default: build-package beside this folder)
#
# Needs: the build dependencies, dpkg-dev (dpkg-shlibdeps), xvfb, xauth, imagemagick (import);
# appstream and desktop-file-utils are used when present. Runs apt-get as root or through sudo.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=$(realpath -m "${1:-$SOURCE_DIR/build-package}")
SCREENSHOT="$BUILD_DIR/orvelin-demo.png"
RUN_SECONDS=${ORVELIN_CHECK_SECONDS:-8}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

step() { printf '\n== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' orvelin 2>/dev/null | grep -q "install ok installed"; then
  fail "orvelin is already installed; remove it first (apt-get remove orvelin) so this check leaves the machine as it found it"
fi

step "Building the package in $BUILD_DIR"
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVELIN_BUILD_TESTS=OFF -DORVELIN_BUILD_BENCH=OFF >/dev/null
rm -f "$BUILD_DIR"/orvelin_*.deb
cmake --build "$BUILD_DIR" --target package
shopt -s nullglob
debs=("$BUILD_DIR"/orvelin_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one orvelin_*.deb in $BUILD_DIR, found ${#debs[@]}"
DEB=${debs[0]}

step "Package $(basename "$DEB")"
dpkg-deb --field "$DEB" Package Version Architecture Depends
dpkg-deb --contents "$DEB" | awk '{print $6}'

removed=0
remove_package() {
  if [ "$removed" -eq 0 ]; then
    removed=1
    step "Removing the package"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq orvelin
  fi
}
trap remove_package EXIT

step "Installing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$DEB"

for f in /usr/bin/orvelin /usr/bin/orvelin-report \
         /usr/share/applications/io.github.orvelin.Orvelin.desktop \
         /usr/share/icons/hicolor/scalable/apps/io.github.orvelin.Orvelin.svg \
         /usr/share/metainfo/io.github.orvelin.Orvelin.metainfo.xml; do
  [ -e "$f" ] || fail "not installed: $f"
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net /usr/share/metainfo/io.github.orvelin.Orvelin.metainfo.xml
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/io.github.orvelin.Orvelin.desktop
fi
QT_QPA_PLATFORM=offscreen /usr/bin/orvelin --version

step "Making a progress report with the installed orvelin-report"
report_dir=$(mktemp -d)
printf '\xEF\xBB\xBF2025-04-01 10:00:00,S001,1,10.0,90.0,12.0,88.0,2.0,-2.0,合,合\r\n' \
  >"$report_dir/S001.csv"
/usr/bin/orvelin-report "$report_dir" -o "$report_dir/report.pdf"
head -c 5 "$report_dir/report.pdf" | grep -q '%PDF' || fail "orvelin-report wrote no PDF"
rm -rf "$report_dir"

step "Starting 'orvelin --demo' for ${RUN_SECONDS}s on a virtual display"
rm -f "$SCREENSHOT"
# The trainer runs from a folder and home of its own, so nothing it might write lands here.
run_dir=$(mktemp -d)
# shellcheck disable=SC2016  # the inner script gets its values as arguments
xvfb-run -a -s "-screen 0 1600x1000x24" env HOME="$run_dir" bash -c '
  cd "$1"
  orvelin --demo >"$1/orvelin.log" 2>&1 &
  pid=$!
  sleep "$2"
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"; code=$?
    echo "orvelin ended early with code $code:" >&2
    cat "$1/orvelin.log" >&2
    exit 1
  fi
  import -window root "$3"
  kill "$pid"
  wait "$pid" || true
' check "$run_dir" "$RUN_SECONDS" "$SCREENSHOT"
rm -rf "$run_dir"
[ -s "$SCREENSHOT" ] || fail "no screenshot taken"
echo "screenshot: $SCREENSHOT"

remove_package
dpkg-query -W -f='${Status}' orvelin 2>/dev/null | grep -q "install ok installed" \
  && fail "orvelin is still installed"
step "Package built, installed, started and removed"
