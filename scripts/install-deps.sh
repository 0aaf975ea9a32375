#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; with --fuzz also clang and its
# libFuzzer runtime, for scripts/fuzz.sh. Idempotent: when everything is there it only checks.
# Run it as root, or as a user who may use sudo; otherwise it says what to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git openssl
  # Boost: the compiled components the build links, and the headers (asio, beast, property_tree,
  # format, lexical_cast, ...).
  libboost-dev libboost-log-dev libboost-thread-dev libboost-filesystem-dev libboost-regex-dev
  libboost-iostreams-dev libboost-locale-dev libboost-date-time-dev libboost-system-dev
  libboost-chrono-dev libboost-atomic-dev
  libssl-dev libcurl4-openssl-dev zlib1g-dev libminizip-dev rapidjson-dev libisal-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them as root, then run this command again:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing ${#missing[@]} Debian package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
