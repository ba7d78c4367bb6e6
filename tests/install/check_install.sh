#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds and runs a
# host against it twice: through find_package(morvik2mkl) and through
# pkg-config.
# usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
libdir=$(find "$work/prefix" -name 'libmorvik2mkl.so.1' -printf '%h\n' | head -n 1)
for f in include/morvik2mkl.h "${libdir#$work/prefix/}/libmorvik2mkl.so" \
         "${libdir#$work/prefix/}/pkgconfig/morvik2mkl.pc" \
         "${libdir#$work/prefix/}/cmake/morvik2mkl/morvik2mklConfig.cmake"; do
    [ -e "$work/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

cmake -S "$source/tests/install" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cmake-host" > /dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-host/consumer"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -o "$work/pc-host" "$source/tests/install/consumer.c" $(pkg-config --cflags --libs morvik2mkl)
LD_LIBRARY_PATH="$libdir" "$work/pc-host"
echo "install: OK"
