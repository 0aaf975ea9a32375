#!/usr/bin/env bash
# Builds the fuzz harnesses with clang and libFuzzer, writes the seed inputs, runs every harness
# (or the ones named) for the given number of seconds each, and lists what they found.
#     scripts/fuzz.sh [seconds per harness, default 60] [surface ...]
# Findings are left in build/fuzz/findings/<surface>/; the corpus grows in build/fuzz/corpus/.
# Keep an input that found a fault as a regression input: copy it to fuzz/crashes/<surface>/
# under a name that says what it broke (CI replays that folder through the harness).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
"$root/scripts/install-deps.sh" --fuzz
build="$root/build/fuzz"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DORVA_FUZZ=ON -DORVA_BUILD_TESTS=OFF -DORVA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "${ORVA_JOBS:-$(nproc)}"
"$build/fuzz_make_seeds" "$build/seeds" >/dev/null

surfaces=("$@")
if [ ${#surfaces[@]} -eq 0 ]; then
  for harness in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$harness" .cpp)
    surfaces+=("${name#fuzz_}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/fuzz/ubsan.supp}
found=0
for surface in "${surfaces[@]}"; do
  corpus="$build/corpus/$surface"
  findings="$build/findings/$surface"
  mkdir -p "$corpus" "$findings" "$root/fuzz/crashes/$surface"
  log="$build/findings/$surface.log"
  echo "== $surface: fuzzing for ${seconds}s (log: $log)"
  "$build/fuzz_$surface" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$corpus" "$build/seeds/$surface" "$root/fuzz/crashes/$surface" >"$log" 2>&1 || true
  grep -aE "^#[0-9]+[[:space:]]+DONE" "$log" | tail -1 || true
  count=$(find "$findings" -type f | wc -l)
  if [ "$count" -gt 0 ]; then
    found=$((found + count))
    echo "   $count finding(s):"
    find "$findings" -type f | sed 's/^/     /'
  fi
done
if [ "$found" -gt 0 ]; then
  echo "Found $found input(s) that end a harness; replay one with: $build/fuzz_<surface> <input>"
  exit 1
fi
echo "Nothing found."
