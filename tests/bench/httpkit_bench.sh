#!/usr/bin/env bash
# One run, one test server, one file: the HTTP kit's DownloadAsync to disk against a bare WinHTTP
# read loop in the same Wine and against native curl. Prints the three throughputs, the ratios
# kit/bare (target >= 0.9) and kit/curl, and the kit's peak working set for a small and a large file
# (it should not grow with the file).
# Usage: tests/bench/httpkit_bench.sh BUILD_DIR [SIZE_MIB] [SMALL_MIB]
# Restarts the build's test server (ctl.sh) and stops it at the end.
set -euo pipefail
SOURCE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MIB] [SMALL_MIB]}" && pwd)"
SIZE_MIB="${2:-256}"
SMALL_MIB="${3:-16}"
BENCH="$BUILD_DIR/tests/bench/httpkit_bench.exe"
[ -f "$BENCH" ] || { echo "build httpkit_bench first: cmake --build $BUILD_DIR --target httpkit_bench" >&2; exit 1; }
# shellcheck source=/dev/null
source "$BUILD_DIR/testserver.env"
CTL="$SOURCE_DIR/tools/testserver/ctl.sh"

FOLDER="$BUCKET/httpkit-bench"
OUT="$BUILD_DIR/httpkit-bench-out"
export WINEPREFIX="$BUILD_DIR/wine/prefix" HOME="$BUILD_DIR/wine/home" WINEDEBUG=-all
cleanup() { "$CTL" stop "$BUILD_DIR"; rm -rf "$FOLDER" "$OUT"; }
trap cleanup EXIT

mkdir -p "$FOLDER" "$OUT"
echo "== writing $SIZE_MIB MiB and $SMALL_MIB MiB of random bytes"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$FOLDER/large.bin"
head -c "$((SMALL_MIB * 1024 * 1024))" /dev/urandom >"$FOLDER/small.bin"
"$CTL" start "$BUILD_DIR"
wineserver -p10 >/dev/null 2>&1 || true  # stays up between runs and goes away on its own afterwards
"$BUILD_DIR/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

URL="https://localhost:$TEST_HTTPS_PORT/httpkit-bench"
WIN_OUT="Z:$(echo "$OUT" | sed 's#/#\\#g')"

# run_exe MODE FILE -> prints "mb_per_s peak_mib", checks the bytes
run_exe() {
  local result
  result="$("$BUILD_DIR/wine-run.sh" "$BENCH" "$1" "$URL/$2" "$WIN_OUT\\$1-$2" | tr -d '\r')"
  cmp -s "$FOLDER/$2" "$OUT/$1-$2" || { echo "$1: downloaded bytes differ" >&2; exit 1; }
  rm -f "$OUT/$1-$2"
  echo "$(echo "$result" | awk '/^mb_per_s/ {print $2}') $(echo "$result" | awk '/^peak_working_set_mib/ {print $2}')"
}

run_curl() {
  local result
  result="$(curl -s --cacert "$BUILD_DIR/certs/test-ca.pem" -o "$OUT/curl-$1" -w '%{size_download} %{time_total}' "$URL/$1")"
  cmp -s "$FOLDER/$1" "$OUT/curl-$1" || { echo "curl: downloaded bytes differ" >&2; exit 1; }
  rm -f "$OUT/curl-$1"
  echo "$result" | awk '{ printf "%.1f\n", $1 / $2 / 1e6 }'
}

best() { sort -g | tail -n 1; }

run_exe kit small.bin >/dev/null  # warm-up: page cache, Wine's DLLs
kit_runs=() bare_runs=() curl_runs=()
for run in 1 2 3; do
  kit=$(run_exe kit large.bin); bare=$(run_exe bare large.bin); curl_rate=$(run_curl large.bin)
  echo "run $run: kit ${kit% *} MB/s (peak ${kit#* } MiB), bare WinHTTP ${bare% *} MB/s, curl $curl_rate MB/s"
  kit_runs+=("${kit% *}"); bare_runs+=("${bare% *}"); curl_runs+=("$curl_rate"); kit_peak_large="${kit#* }"
done
small=$(run_exe kit small.bin)

KIT=$(printf '%s\n' "${kit_runs[@]}" | best)
BARE=$(printf '%s\n' "${bare_runs[@]}" | best)
CURL=$(printf '%s\n' "${curl_runs[@]}" | best)
echo
echo "best of 3, $SIZE_MIB MiB over HTTPS on loopback:"
echo "  kit DownloadAsync:     $KIT MB/s"
echo "  bare WinHTTP loop:     $BARE MB/s"
echo "  native curl:           $CURL MB/s"
awk -v k="$KIT" -v b="$BARE" -v c="$CURL" 'BEGIN {
  printf "  ratio kit/bare:        %.2fx (target >= 0.9x)\n", k / b
  printf "  ratio kit/curl:        %.2fx (Wine sockets bound every Windows client here)\n", k / c }'
echo "  kit peak working set:  ${small#* } MiB for $SMALL_MIB MiB, $kit_peak_large MiB for $SIZE_MIB MiB"
