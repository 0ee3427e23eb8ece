#!/usr/bin/env bash
# The program's main job on a sample product: serves "Talvex Verdanto 2023" over HTTPS from this
# machine, runs download_vrz_cs_trial_2314.exe under Wine, downloads and verifies every file and
# starts the sample installer. Shows the real window when there is a display; without one it runs
# on a virtual display, saves screenshots and answers the completion box itself.
# Usage: tools/demo.sh [BUILD_DIR]
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$SOURCE_DIR/build}"

"$SOURCE_DIR/tools/setup.sh" "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"

export WINEPREFIX="$BUILD_DIR/wine/prefix" HOME="$BUILD_DIR/wine/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export TEST_BUILD_DIR="$BUILD_DIR" TEST_SOURCE_DIR="$SOURCE_DIR" PYTHONDONTWRITEBYTECODE=1
# Wine processes left from an earlier run may have no display; start afresh.
wineserver -k >/dev/null 2>&1 && wineserver -w || true
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

if [ -n "${DISPLAY:-}" ]; then
  python3 "$SOURCE_DIR/tools/demo.py" "$BUILD_DIR"
else
  echo "== no display: running on a virtual one (screenshots are saved)"
  DEMO_HEADLESS=1 xvfb-run -a -s "-screen 0 1280x1024x24" python3 "$SOURCE_DIR/tools/demo.py" "$BUILD_DIR"
fi
