#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the importer with the
# arguments given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >&2
if [ ! -x "$build/orvane-importer" ]; then
  echo "The importer program itself is not built yet; the libraries were built." >&2
  exit 1
fi
exec "$build/orvane-importer" "$@"
