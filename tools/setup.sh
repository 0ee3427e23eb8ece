#!/usr/bin/env bash
# Installs what the build needs, builds every target, and prepares the build's own Wine prefix
# (virtual desktop, throw-away test CA trusted inside this prefix only).
# Usage: tools/setup.sh [BUILD_DIR]   (default: build)
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$(mkdir -p "${1:-$SOURCE_DIR/build}" && cd "${1:-$SOURCE_DIR/build}" && pwd)"
shift || true

PACKAGES=(cmake make python3 procps openssl ca-certificates g++-mingw-w64-x86-64-posix mingw-w64-tools
          wine wine64 xvfb xauth imagemagick googletest curl tinyproxy)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # Where systemd runs, installing tinyproxy starts it as a service; the tests start their own.
  if [[ " ${missing[*]} " == *" tinyproxy "* ]] && command -v systemctl >/dev/null &&
     systemctl is-active --quiet tinyproxy 2>/dev/null; then
    systemctl disable --now tinyproxy >/dev/null 2>&1 || true
  fi
fi

# Folder names the build cannot take: CMake reads ";" as a list separator and "#" in its makefiles as
# a comment, and Wine reaches the build only by Windows names, which cannot hold \ * ? < > | " :.
for folder in "$SOURCE_DIR" "$BUILD_DIR"; do
  if printf '%s' "$folder" | grep -q '[;#\\*?<>|":]'; then
    echo "setup.sh: $folder: the build cannot work in a folder whose path holds any of ; # \\ * ? < > | \" :" >&2
    exit 1
  fi
done

echo "== building in $BUILD_DIR"
cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
# The progress lines are left out; a failed build stops here (pipefail: the pipeline fails with cmake).
cmake --build "$BUILD_DIR" -j"$(nproc)" -- --no-print-directory |
  { grep -v -E '^\[ *[0-9]+%\] (Building|Linking|Built)' || true; }

WINE_ROOT="$BUILD_DIR/wine"
RUN="$BUILD_DIR/wine-run.sh"
if [ ! -f "$WINE_ROOT/prefix/system.reg" ]; then
  echo "== creating Wine prefix $WINE_ROOT/prefix"
  mkdir -p "$WINE_ROOT/home"
  "$RUN" wineboot -i >/dev/null 2>&1
  # A virtual desktop gives windows a manager, so closing one does not stall; no crash dialog.
  "$RUN" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
  "$RUN" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
  "$RUN" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # Wine links the user's Downloads to $HOME; give the program a Downloads folder of its own.
  for downloads in "$WINE_ROOT"/prefix/drive_c/users/*/Downloads; do
    if [ -L "$downloads" ]; then rm "$downloads"; mkdir -p "$downloads"; fi
  done
fi

# The user's proxy settings of the prefix: none, and no automatic detection, which would look for a
# configuration script on the network. The proxy tests set their own in a copy of the prefix.
if ! grep -qs '"DefaultConnectionSettings"' "$WINE_ROOT/prefix/user.reg"; then
  python3 "$SOURCE_DIR/tools/testproxy/user_proxy.py" "$RUN"
fi

CERT_DIR="$BUILD_DIR/certs"
if [ ! -f "$CERT_DIR/trusted" ]; then
  echo "== making the throw-away test CA"
  "$SOURCE_DIR/tools/make-test-certs.sh" "$CERT_DIR"
  "$RUN" "$BUILD_DIR/tools/trustca.exe" "Z:$(echo "$CERT_DIR/ca.der" | sed 's#/#\\\\#g')"
  touch "$CERT_DIR/trusted"
fi
# Stop the prefix's Wine processes: a desktop started here without a display would serve the tests.
WINEPREFIX="$WINE_ROOT/prefix" wineserver -k >/dev/null 2>&1 && WINEPREFIX="$WINE_ROOT/prefix" wineserver -w || true
echo "== ready"
