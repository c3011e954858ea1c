#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and (with "bench") the benchmarks need.
# Only missing packages are installed, so a ready machine pays nothing.
set -euo pipefail

packages=(cmake ninja-build g++ ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libutf8proc-dev tzdata libre2-dev nlohmann-json3-dev libssl-dev openssl libgpiod-dev
          libpq-dev libsqlite3-dev postgresql-15
          libpng-dev libjpeg62-turbo-dev libgif-dev imagemagick pngcheck libjpeg-turbo-progs
          giflib-tools)
if [ "${1:-}" = "bench" ]; then
  packages+=(lua5.4 luajit gforth python3 valgrind bc time openssl)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
