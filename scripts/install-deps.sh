#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: when everything is
# already there it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git openssl
  libboost-all-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libminizip-dev rapidjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev libisal-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
