#!/usr/bin/env bash
# Checksum of a 1 GiB file under Wine against `cat FILE >/dev/null` natively, both from the page cache,
# measured in the same run. Prints bytes/s of both and their ratio (target: 0.5 or more).
# Usage: tests/bench/checksum_bench.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
BUILD_DIR="$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MIB]}" && pwd)"
SIZE_MIB="${2:-1024}"
BENCH="$BUILD_DIR/tests/bench/checksum_bench.exe"
[ -f "$BENCH" ] || { echo "build checksum_bench first: cmake --build $BUILD_DIR --target checksum_bench" >&2; exit 1; }

WORK="$(mktemp -d "$BUILD_DIR/bench.XXXXXX")"
export WINEPREFIX="$BUILD_DIR/wine/prefix" HOME="$BUILD_DIR/wine/home" WINEDEBUG=-all
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT

FILE="$WORK/data.bin"
echo "== writing $SIZE_MIB MiB of random bytes"
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom >"$FILE"
BYTES=$(stat -c %s "$FILE")
cat "$FILE" >/dev/null  # into the page cache

wineserver -p10 >/dev/null 2>&1 || true  # stays up between runs and goes away on its own afterwards
"$BUILD_DIR/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true

best_cat=0
for run in 1 2 3; do
  start=$(date +%s%N)
  cat "$FILE" >/dev/null
  end=$(date +%s%N)
  rate=$(( BYTES * 1000000000 / (end - start) ))
  echo "cat run $run: $rate bytes/s"
  [ "$rate" -gt "$best_cat" ] && best_cat=$rate
done

WINFILE="Z:$(echo "$FILE" | sed 's#/#\\#g')"
OUT="$("$BUILD_DIR/wine-run.sh" "$BENCH" "$WINFILE" 3 | tr -d '\r')"
echo "$OUT"
best_sum=$(echo "$OUT" | awk '/^best_bytes_per_second/ {print $2}')

echo
echo "native cat:         $best_cat bytes/s"
echo "checksum under Wine: $best_sum bytes/s"
awk -v a="$best_sum" -v b="$best_cat" 'BEGIN { printf "ratio checksum/cat:  %.2fx (target >= 0.5x)\n", a / b }'
