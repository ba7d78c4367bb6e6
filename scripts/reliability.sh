#!/usr/bin/env bash
# The reliability runs that follow the Release suite (scripts/test.sh):
#   1. the unit, shared-library and reliability tests under AddressSanitizer
#      with UndefinedBehaviorSanitizer (gcc);
#   2. the concurrency tests, and the watchdog meeting a signal and forks,
#      under ThreadSanitizer (gcc);
#   3. a bounded libFuzzer run over the entry points (clang, AddressSanitizer).
# MKL is not instrumented; the suppressions in tests/reliability/sanitizers
# name only MKL's own frames. MORVIK2MKL_FUZZ_SECONDS sets the fuzz time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
supp=$PWD/tests/reliability/sanitizers
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

configure() {  # configure DIR [cmake options...]
    local dir=$1
    shift
    mkdir -p "$dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir/configure.log" ||
        { cat "$dir/configure.log"; return 1; }
}

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DMORVIK2MKL_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
# library_interface and install_package check the shipped file and its
# installed use by a plain host, which a sanitized library (needing the
# sanitizer runtimes) cannot serve; the plain build runs them.
ctest --test-dir build-asan --output-on-failure -j"$jobs" -E '^(library_interface|install_package)$'

echo "== ThreadSanitizer: the concurrency tests"
configure build-tsan -DMORVIK2MKL_SANITIZE=thread
cmake --build build-tsan -j"$jobs" --target morvik2mkl stress_tests lifecycle_tests fault_tests
ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
    -R '^(Concurrency\.|Faults\.(WatchdogSleepCutShortBySignal|ForkWhileTheWatchdogIsInMkl)$)'

echo "== libFuzzer: ${MORVIK2MKL_FUZZ_SECONDS:-60} s over the entry points"
CC=clang CXX=clang++ configure build-fuzz -DMORVIK2MKL_SANITIZE=address,undefined \
    -DMORVIK2MKL_FUZZ=ON -DMORVIK2MKL_FUZZ_SECONDS="${MORVIK2MKL_FUZZ_SECONDS:-60}"
cmake --build build-fuzz -j"$jobs" --target fuzz_entry_points
ctest --test-dir build-fuzz --output-on-failure -R '^fuzz_entry_points$'
