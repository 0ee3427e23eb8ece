#!/usr/bin/env bash
# The build's resource compiler: x86_64-w64-mingw32-windres with every path made relative to the
# current folder. windres hands its preprocessor a shell command line holding the include folders
# and the input's folder unquoted, so an absolute path through a folder named with "'", "$" or
# "`" breaks it; relative to the build folder, the paths are the checkout's own plain names.
set -euo pipefail
relative() { realpath -m --relative-to=. -- "$1"; }
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -I|--include-dir|-i|--input|-o|--output) args+=("$1" "$(relative "$2")"); shift 2 ;;
    -I*) args+=("-I$(relative "${1#-I}")"); shift ;;
    -O|-J|-F|-l|-c|-D|-U|--preprocessor|--preprocessor-arg) args+=("$1" "$2"); shift 2 ;;
    -*) args+=("$1"); shift ;;
    *) args+=("$(relative "$1")"); shift ;;
  esac
done
exec x86_64-w64-mingw32-windres "${args[@]}"
