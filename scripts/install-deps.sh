#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, (with "lint") the static checks, (with
# "clang") the clang build and the fuzz targets and (with "bench") the benchmarks need;
# with "armhf" also the 32-bit ARM cross build, its libraries and the emulator that runs its
# tests ("armhf-bench" adds what its benchmark programs link).
# Only missing packages are installed, so a ready machine pays nothing.
set -euo pipefail
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

packages=(cmake ninja-build g++ ccache pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libutf8proc-dev tzdata libre2-dev nlohmann-json3-dev libssl-dev openssl libgpiod-dev
          libpq-dev libsqlite3-dev postgresql-15 libcurl4-openssl-dev curl wrk
          python3 libncurses-dev tmux linux-libc-dev
          libpng-dev libjpeg62-turbo-dev libgif-dev imagemagick pngcheck libjpeg-turbo-progs
          giflib-tools libcairo2-dev libfreetype-dev fonts-lmodern python3-cairo)
# clang with its sanitizer and libFuzzer runtimes: the clang build of `make test-clang` and the
# fuzz targets of `make fuzz`.
if [ "${1:-}" = "clang" ]; then
  packages+=(clang libclang-rt-dev)
fi
# The static checks of `make lint`.
if [ "${1:-}" = "lint" ]; then
  packages+=(clang-tidy clang-format)
fi
if [ "${1:-}" = "bench" ]; then
  packages+=(lua5.4 luajit gforth python3 valgrind bc time openssl nodejs)
fi
# The cross compiler, qemu's user mode, and every library the project links, from the armhf
# multiarch packages (the foreign architecture is added first; apt-get update follows below).
if [ "${1:-}" = "armhf" ] || [ "${1:-}" = "armhf-bench" ]; then
  packages+=(g++-arm-linux-gnueabihf qemu-user pkgconf:armhf libgtest-dev:armhf libgmock-dev:armhf
             libutf8proc-dev:armhf libre2-dev:armhf libssl-dev:armhf libgpiod-dev:armhf
             libsqlite3-dev:armhf libcurl4-openssl-dev:armhf
             libncurses-dev:armhf linux-libc-dev:armhf
             libpng-dev:armhf libjpeg62-turbo-dev:armhf libgif-dev:armhf
             libcairo2-dev:armhf libfreetype-dev:armhf)
  [ "${1}" = "armhf-bench" ] && packages+=(libbenchmark-dev:armhf bc)
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${sudo_cmd[@]}" dpkg --add-architecture armhf
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
