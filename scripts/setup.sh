#!/usr/bin/env bash
# Installs what building and testing morvik2mkl needs on Debian 12: a C/C++
# toolchain, CMake, GoogleTest, Google Benchmark and Intel MKL (libmkl-dev,
# from Debian's non-free component). Safe to run again: it installs only what
# is missing, and needs root only then.
set -euo pipefail

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libmkl-dev binutils python3)
# The reliability runs: clang with libFuzzer and its sanitizer runtimes, valgrind.
packages+=(clang libclang-rt-14-dev valgrind)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup.sh: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive

# MKL lives in Debian's non-free component: add it in a sources file of our
# own, only when no configured source offers it already.
if ! grep -rhsqE '^(Components:.*[[:space:]]non-free([[:space:]]|$)|deb[[:space:]].*[[:space:]]non-free([[:space:]]|$))' \
        /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat > /etc/apt/sources.list.d/morvik2mkl-non-free.sources <<'SRC'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: non-free
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
