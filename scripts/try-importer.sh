#!/usr/bin/env bash
# Tries the importer end to end on this machine, without a real server: builds the release
# configuration, writes a sample bundle, starts the project's test ingestion server on loopback,
# runs the importer against it and shows what the server received. With --https the server
# speaks HTTPS with a self-signed certificate, which the importer accepts on first contact.
# Everything it writes (bundle, events, the importer's log and stored certificate) stays in one
# new folder under /tmp, named at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
https=no
case "${1:-}" in
  "") ;;
  --https) https=yes ;;
  *) echo "Usage: $0 [--https]" >&2; exit 1 ;;
esac

"$root/scripts/install-deps.sh"
build="$root/build/release"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target orvane-importer test_ingestion_server make_sample_bundle >&2

work=$(mktemp -d /tmp/orvane-try.XXXXXX)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap stop_server EXIT

"$build/make_sample_bundle" "$work/bundle"

server_args=(--port 0 --output "$work/events.jsonl")
importer_args=()
if [ "$https" = yes ]; then
  server_args+=(--https)
else
  importer_args+=(--no_ssl)
fi
"$build/test_ingestion_server" "${server_args[@]}" 2>"$work/server.txt" &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|^Listening on https\{0,1\}://127\.0\.0\.1:\([0-9]*\).*|\1|p' "$work/server.txt")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  cat "$work/server.txt" >&2
  echo "The test ingestion server did not start." >&2
  exit 1
fi
echo "Test ingestion server: $(head -n 1 "$work/server.txt")"
echo

set -x
XDG_DATA_HOME="$work/data" "$build/orvane-importer" --source "$work/bundle" --server 127.0.0.1 --port "$port" \
  "${importer_args[@]}" --tags '{"env":"trial"}'
{ set +x; } 2>/dev/null
stop_server

echo
echo "The server received $(wc -l <"$work/events.jsonl") events; the first one:"
head -n 1 "$work/events.jsonl"
echo
echo "Kept in $work: bundle/ (the sample), events.jsonl (every event received), data/ (the importer's log and certificates)"
