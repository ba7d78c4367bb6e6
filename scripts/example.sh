#!/usr/bin/env bash
# Builds libmorvik2mkl.so and runs the example host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target morvik2mkl example_host
build/examples/example_host
