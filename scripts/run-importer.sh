#!/usr/bin/env bash
# Installs what is missing, builds the importer program (Release) and runs it with the
# arguments given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target orvane-importer >&2
exec "$build/orvane-importer" "$@"
