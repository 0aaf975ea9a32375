#!/usr/bin/env bash
# Measures the whole import: writes (once) a generated bundle, starts the test ingestion server in
# counting mode on loopback, runs the real importer on the bundle against it, and prints the wall
# time, MB/s of input, events/s, the importer's CPU seconds and peak memory, and the run's counts
# checked against what the bundle holds. In the same run it measures the body compressor alone
# and the counting server alone on a sample of the JSON the server received.
#
#     scripts/bench-import.sh                        # 1 GiB in 16 files
#     scripts/bench-import.sh --layout small-files   # 200,000 files of about 1 KiB
#     scripts/bench-import.sh --layout one-file      # one 4 GiB file
#     scripts/bench-import.sh --layout regex         # 1 GiB in 16 files read by a regex parser
#     scripts/bench-import.sh --size 64M --perf      # and profile the importer with perf
#
# Exits with 1 when a count does not check out (events lost, doubled or dropped), not for a
# missed speed target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: scripts/bench-import.sh [options]

  --layout NAME   standard (default), small-files, one-file or regex (see make_bench_bundle
                  --help)
  --size SIZE     bytes of log text (K, M, G suffixes); default: the layout's
  --files N       number of files (standard, small-files and regex layouts)
  --seed N        the bundle's seed (default 1)
  --bundle DIR    where the bundle is kept (default build/bench-bundles/<layout>-<size>-<seed>);
                  it is written when DIR.facts is missing, and reused otherwise
  --cpus LIST     pin the importer to these CPUs (taskset list, e.g. 2 or 2,3); the server is
                  then kept off them
  --perf          record the importer with perf (call graphs) and print the top of the profile
  --importer PATH run this importer program instead of build/release/orvane-importer (to compare
                  builds)
  --no-build      use the programs already built in build/release
  --help          this text

Work files (the server's sample of events, the importer's output, log and profile) go to
build/bench-import/.
EOF
}

layout=standard size= files= seed=1 bundle= cpus= perf=no build_programs=yes program=
while [ $# -gt 0 ]; do
  case "$1" in
    --layout) layout=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --bundle) bundle=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --perf) perf=yes; shift ;;
    --importer) program=$(realpath "$2"); shift 2 ;;
    --no-build) build_programs=no; shift ;;
    --help|-h) usage; exit 0 ;;
    *) echo "Unknown option $1" >&2; usage >&2; exit 1 ;;
  esac
done

build="$root/build/release"
if [ "$build_programs" = yes ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "${JOBS:-3}" --target orvane-importer test_ingestion_server make_bench_bundle \
    bench_json_bodies >&2
fi

# The bundle, written once per layout, size, file count and seed.
if [ -z "$bundle" ]; then
  bundle="$root/build/bench-bundles/$layout-${size:-default}${files:+-$files}-$seed"
fi
bundle=$(realpath -m "$bundle")
facts="$bundle.facts"
if [ ! -f "$facts" ]; then
  rm -rf "$bundle"
  mkdir -p "$(dirname "$bundle")"
  echo "Writing the bundle $bundle ..." >&2
  generator=("$build/make_bench_bundle" --layout "$layout" --seed "$seed")
  [ -n "$size" ] && generator+=(--size "$size")
  [ -n "$files" ] && generator+=(--files "$files")
  "${generator[@]}" "$bundle" >"$facts.tmp"
  mv "$facts.tmp" "$facts"
fi
fact() { sed -n "s/^$1=//p" "$facts"; }

work="$root/build/bench-import"
rm -rf "$work"
mkdir -p "$work"

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT

# Starts a counting server on a free port; sets server_pid and port.
start_server() {
  local log=$1
  shift
  local pin=()
  if [ -n "$cpus" ]; then
    local others
    others=$(python3 - "$cpus" <<'EOF'
import os, sys
taken = set()
for part in sys.argv[1].split(','):
    low, _, high = part.partition('-')
    taken.update(range(int(low), int(high or low) + 1))
print(','.join(str(c) for c in sorted(os.sched_getaffinity(0) - taken)))
EOF
)
    [ -n "$others" ] && pin=(taskset -c "$others")
  fi
  "${pin[@]}" "$build/test_ingestion_server" --count "$@" 2>"$log" &
  server_pid=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's|^Listening on http://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$log")
    [ -n "$port" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  echo "The test ingestion server did not start." >&2
  exit 1
}

# CPU seconds (user + system) a process has used so far.
cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{ print ($14 + $15) / tick }' "/proc/$1/stat"
}
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# A number from the server's totals line: the word before which it stands, e.g. "events accepted".
server_total() { sed -n "s/.*$1 \([0-9]*\).*/\1/p" "$2"; }

# ---- The import.
start_server "$work/server.txt" --sample "$work/sample.jsonl"
server_cpu_before=$(cpu_seconds "$server_pid")
importer=("${program:-$build/orvane-importer}" --source "$bundle" --server 127.0.0.1 --port "$port" --no_ssl)
[ -n "$cpus" ] && importer=(taskset -c "$cpus" "${importer[@]}")
if [ "$perf" = yes ]; then
  importer=(perf record -g -o "$work/perf.data" -- "${importer[@]}")
fi
echo "Importing $bundle ..." >&2
start=$(now)
status=0
XDG_DATA_HOME="$work/data" /usr/bin/time -v -o "$work/time.txt" "${importer[@]}" >"$work/importer.txt" 2>&1 || status=$?
wall=$(calc "%.3f" "$(now) - $start")
server_cpu=$(calc "%.2f" "$(cpu_seconds "$server_pid") - $server_cpu_before")
stop_server

user=$(sed -n 's/^\tUser time (seconds): //p' "$work/time.txt")
sys=$(sed -n 's/^\tSystem time (seconds): //p' "$work/time.txt")
rss_kib=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' "$work/time.txt")
extracted=$(sed -n 's/^Total number of extracted log messages: //p' "$work/importer.txt")
sent=$(sed -n 's/^Total number of sent log messages: //p' "$work/importer.txt")
processed=$(sed -n 's/^Total number of processed files: //p' "$work/importer.txt")
accepted=$(server_total "events accepted" "$work/server.txt")
batches=$(server_total "batches accepted" "$work/server.txt")
json_bytes=$(sed -n 's/.*(\([0-9]*\) decoded).*/\1/p' "$work/server.txt")
wire_bytes=$(server_total "body bytes received" "$work/server.txt")
text_bytes=$(fact text_bytes)
expected=$(fact expected_events)
file_count=$(fact files)
gib=$(calc "%.6f" "$text_bytes / 1073741824")
cpu=$(calc "%.2f" "$user + $sys")

# ---- The compressor alone, and the counting server alone, on the sample of the same JSON.
batch_limit=$(calc "%d" "${json_bytes:-0} / (${batches:-0} > 0 ? $batches : 1) + 1")
alone="$work/alone.txt"
start_server "$work/server-alone.txt"
alone_cpu_before=$(cpu_seconds "$server_pid")
alone_ok=yes
"$build/bench_json_bodies" --batch "$batch_limit" --seconds 3 --post "$port" "$work/sample.jsonl" >"$alone" 2>&1 ||
  alone_ok=no
alone_server_cpu=$(calc "%.3f" "$(cpu_seconds "$server_pid") - $alone_cpu_before")
stop_server
figure() { sed -n "s/^$1=//p" "$alone"; }

if [ "$perf" = yes ]; then
  perf report -i "$work/perf.data" --no-children --percent-limit 1.5 --stdio 2>/dev/null |
    grep -v '^$' | head -n 80 >"$work/profile.txt" || true
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio -g none 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -n 40 >"$work/profile-flat.txt" || true
fi

# ---- The report.
echo
echo "Benchmark of the whole import: layout $(fact layout), seed $(fact seed)"
echo "  bundle       $text_bytes bytes of log text in $file_count files ($(fact archives) archives), $(fact entries) entries"
echo "               ($(fact multiline_entries) multi-line, $(fact debug_entries) DEBUG dropped by the black list)"
echo "  wall time    $wall s, exit code $status"
echo "  input        $(calc "%.1f" "$text_bytes / $wall / 1e6") MB/s ($(calc "%.1f" "$wall / $gib") s per GiB)," \
  "$(calc "%.1f" "$file_count / $wall") files/s"
echo "  events       $(calc "%.0f" "${sent:-0} / $wall") events/s"
echo "  CPU          $cpu s (user $user + sys $sys), $(calc "%.1f" "$cpu / $gib") CPU-seconds per GiB"
echo "  peak memory  $(calc "%.1f" "$rss_kib / 1024") MiB resident"
echo "  run summary  extracted ${extracted:-?}, sent ${sent:-?}, dropped $(calc "%d" "${extracted:-0} - ${sent:-0}");" \
  "files processed ${processed:-?}"
echo "  server       ${accepted:-?} events in ${batches:-?} batches, $(calc "%.1f" "${json_bytes:-0} / 1e6") MB of JSON" \
  "($(calc "%.2f" "${json_bytes:-0} / $text_bytes") per byte of input), $(calc "%.1f" "${wire_bytes:-0} / 1e6") MB on the wire;" \
  "its CPU $server_cpu s ($(calc "%.0f" "100 * $server_cpu / $wall")% of the wall time)"
if [ "$alone_ok" = yes ]; then
  gzip_rate=$(figure gzip_cpu_s_per_gib_json)
  echo "  compressor   alone on the same JSON: $(calc "%.0f" "$(figure gzip_mb_per_s)") MB/s," \
    "ratio $(calc "%.3f" "$(figure gzip_ratio)"), $(calc "%.2f" "$gzip_rate") CPU-s per GiB of JSON:" \
    "$(calc "%.2f" "$gzip_rate * ${json_bytes:-0} / 1073741824") s of this run's JSON"
  post_json=$(figure post_json_bytes)
  echo "  server alone $(calc "%.0f" "$(figure post_mb_per_s)") MB/s of JSON, $(calc "%.0f" "$(figure post_events_per_s)") events/s" \
    "posted by one client; its CPU $(calc "%.2f" "$alone_server_cpu / ($post_json / 1073741824)") s per GiB of JSON," \
    "so it can take $(calc "%.0f" "$post_json / $alone_server_cpu / 1e6") MB/s of JSON (this run needed" \
    "$(calc "%.0f" "${json_bytes:-0} / $wall / 1e6"))"
else
  echo "  compressor / server alone: failed, see $alone"
fi
# The layout's targets (set for 1 GiB with the importer on four CPUs).
case "$(fact layout)" in
  standard) min_rate=90 max_cpu=20 ;;
  regex) min_rate=80 max_cpu=22 ;;
  *) min_rate=60 max_cpu=32 ;;
esac
echo "  targets      >= $min_rate MB/s: $(calc "%s" "($text_bytes / $wall / 1e6 >= $min_rate) ? \"met\" : \"missed\"");" \
  "<= $max_cpu CPU-s per GiB: $(calc "%s" "($cpu / $gib <= $max_cpu) ? \"met\" : \"missed\"");" \
  "<= 256 MiB resident: $(calc "%s" "($rss_kib <= 262144) ? \"met\" : \"missed\"")"

failures=()
[ "$status" -eq 0 ] || failures+=("the importer exited with $status")
[ "${extracted:-x}" = "$expected" ] || failures+=("extracted ${extracted:-none}, the bundle holds $expected events the black list keeps")
[ "${sent:-x}" = "${extracted:-y}" ] || failures+=("sent ${sent:-none} of ${extracted:-none} extracted: events were dropped")
[ "${accepted:-x}" = "${sent:-y}" ] || failures+=("the server counted ${accepted:-none} events, the importer ${sent:-none}")
if [ ${#failures[@]} -eq 0 ]; then
  echo "  checks       every event arrived once: extracted = sent + 0 dropped = server's count = bundle's $expected"
else
  for failure in "${failures[@]}"; do echo "  FAILED       $failure"; done
fi
if [ "$perf" = yes ]; then
  echo
  echo "Top of the profile (self time; $work/profile.txt has the call graphs):"
  head -n 30 "$work/profile-flat.txt"
fi
echo "Work files: $work"
[ ${#failures[@]} -eq 0 ]
