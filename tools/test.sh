#!/usr/bin/env bash
# Sets up everything (packages, build, Wine prefix, test CA) and runs every test under Wine,
# with a virtual X display so windows and message boxes really show.
# Usage: tools/test.sh [BUILD_DIR] [ctest arguments...]
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$SOURCE_DIR/build}"
shift || true

"$SOURCE_DIR/tools/setup.sh" "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"

export WINEPREFIX="$BUILD_DIR/wine/prefix" HOME="$BUILD_DIR/wine/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
# A running wineserver keeps every test's start quick and stops Wine's helpers holding ctest's pipes.
# Wine processes left from an earlier run may have no display; start afresh.
wineserver -k >/dev/null 2>&1 && wineserver -w || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "== running the tests"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  wine cmd /c exit >/dev/null 2>&1 || true
  exec ctest --test-dir "$0" --output-on-failure -j"$(nproc)" "${@}"' "$BUILD_DIR" "$@"
