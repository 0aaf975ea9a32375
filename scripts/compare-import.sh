#!/usr/bin/env bash
# Proves that two builds of the importer send the same events: runs each on the same bundle
# against the test ingestion server, which writes every event it accepts as one JSON line (the
# bytes of the request body), and compares the two outputs byte for byte after setting aside
# what differs from run to run: the event ids and any "timestamp" taken from the run's own clock
# (a time within the run). Speed work must leave the output identical.
#
#     scripts/compare-import.sh BEFORE AFTER                  # the standard 1 GiB bench bundle
#     scripts/compare-import.sh --layout regex BEFORE AFTER
#     scripts/compare-import.sh --bundle DIR BEFORE AFTER     # any bundle, e.g. the sample bundle
#
# BEFORE and AFTER are importer programs (e.g. a copy of build/release/orvane-importer made
# before a change). Exits with 1 when the outputs differ and shows the first differing event.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: scripts/compare-import.sh [options] BEFORE AFTER

  --layout NAME   the bench bundle's layout (see scripts/bench-import.sh), default standard
  --size SIZE     its size (K, M, G suffixes); default: the layout's
  --bundle DIR    compare on this bundle instead (a folder, archive or log file)
  --keep          keep the two normalised outputs in build/compare-import/
  --help          this text
EOF
}

layout=standard size= bundle= keep=no
while [ $# -gt 0 ]; do
  case "$1" in
    --layout) layout=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --bundle) bundle=$(realpath "$2"); shift 2 ;;
    --keep) keep=yes; shift ;;
    --help|-h) usage; exit 0 ;;
    -*) echo "Unknown option $1" >&2; usage >&2; exit 1 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { usage >&2; exit 1; }
before=$(realpath "$1")
after=$(realpath "$2")

build="$root/build/release"
cmake --build "$build" -j "${JOBS:-3}" --target test_ingestion_server make_bench_bundle >&2

if [ -z "$bundle" ]; then
  bundle="$root/build/bench-bundles/$layout-${size:-default}-1"
  if [ ! -f "$bundle.facts" ]; then
    rm -rf "$bundle"
    mkdir -p "$(dirname "$bundle")"
    generator=("$build/make_bench_bundle" --layout "$layout" --seed 1)
    [ -n "$size" ] && generator+=(--size "$size")
    "${generator[@]}" "$bundle" >"$bundle.facts.tmp"
    mv "$bundle.facts.tmp" "$bundle.facts"
  fi
fi

work="$root/build/compare-import"
rm -rf "$work"
mkdir -p "$work"

# Ids become 0; a closing "timestamp" within [start, end] milliseconds becomes "run".
normalise() {
  python3 -c '
import re, sys
start, end = int(sys.argv[1]), int(sys.argv[2])
ident = re.compile(rb"^\{\"id\":-?[0-9]+,")
stamp = re.compile(rb",\"timestamp\":(-?[0-9]+)\}$")
out = sys.stdout.buffer
for line in sys.stdin.buffer:
    line = ident.sub(b"{\"id\":0,", line.rstrip(b"\n"), count=1)
    match = stamp.search(line)
    if match and start <= int(match.group(1)) <= end:
        line = line[:match.start()] + b",\"timestamp\":\"run\"}"
    out.write(line + b"\n")
' "$@"
}

# Runs one importer; leaves the normalised events in $work/<name>.jsonl.
run() {
  local name=$1 program=$2
  local log="$work/$name-server.txt" events="$work/$name-raw.jsonl"
  "$build/test_ingestion_server" --output "$events" 2>"$log" &
  local server=$!
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's|^Listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log")
    [ -n "$port" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$log" >&2; echo "The test ingestion server did not start." >&2; exit 1; }
  local start end status=0
  start=$(($(date +%s%3N) - 1000))
  XDG_DATA_HOME="$work/$name-data" "$program" --source "$bundle" --server 127.0.0.1 --port "$port" --no_ssl \
    >"$work/$name-importer.txt" 2>&1 </dev/null || status=$?
  end=$(($(date +%s%3N) + 1000))
  kill -INT "$server"
  wait "$server" || true
  [ "$status" -eq 0 ] || { tail "$work/$name-importer.txt" >&2; echo "$name: the importer exited with $status" >&2; exit 1; }
  normalise "$start" "$end" <"$events" >"$work/$name.jsonl"
  rm -f "$events"
  echo "$name: $(wc -l <"$work/$name.jsonl") events, $(sed -n 's/^Total number of sent log messages: //p' "$work/$name-importer.txt") sent" >&2
}

echo "Comparing on $bundle ..." >&2
run before "$before"
run after "$after"

status=0
if cmp -s "$work/before.jsonl" "$work/after.jsonl"; then
  echo "identical: $(wc -l <"$work/after.jsonl") events, $(stat -c %s "$work/after.jsonl") bytes of JSON lines"
else
  status=1
  line=$(cmp "$work/before.jsonl" "$work/after.jsonl" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p')
  echo "DIFFERENT: the first difference is in event ${line:-?}"
  if [ -n "$line" ]; then
    echo "before: $(sed -n "${line}p" "$work/before.jsonl" | cut -c1-600)"
    echo "after:  $(sed -n "${line}p" "$work/after.jsonl" | cut -c1-600)"
  fi
fi
[ "$keep" = yes ] || rm -f "$work/before.jsonl" "$work/after.jsonl"
exit $status
