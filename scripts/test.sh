#!/usr/bin/env bash
# Builds the library and the whole test suite, then runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# Sanitizer configurations, concurrency under ThreadSanitizer, bounded fuzzing.
scripts/reliability.sh
