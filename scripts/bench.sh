#!/usr/bin/env bash
# Builds the benchmarks and runs them: the time of every entry point beside
# the same MKL routine called directly and the same routine of OpenBLAS, one
# core's peak, the frame's cost in instructions (callgrind), the allocations
# per call and the memory watchdog end to end. Prints the tables in Markdown,
# writes them into bench/RESULTS.md and keeps them, with the raw output, in
# build/bench/results/.
#
# Knobs (environment): BENCH_REPETITIONS (default 9), BENCH_MIN_TIME (seconds
# per repetition, default 0.2), BENCH_FILTER (a Google Benchmark regex
# selecting the timed benchmarks, default all), MORVIK2MKL_BENCH_LIBRARY (the
# path of another build of the library to benchmark).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >&2

# Benchmark-only packages; the library and its tests need none of them.
# OpenBLAS (64-bit integers, serial build) with the LAPACKE that runs on it,
# and valgrind for the instruction counts.
bench_packages=(libopenblas64-0-serial liblapacke64 valgrind)
missing=()
for p in "${bench_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench.sh: installing these needs root: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >&2
    apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# Build output goes to stderr: stdout carries the tables alone.
# (valgrind may have come only now: look for its header again.)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMORVIK2MKL_BUILD_BENCH=ON \
    -UMORVIK2MKL_HAVE_CALLGRIND_H >&2
cmake --build build -j"$(nproc)" \
    --target morvik2mkl_bench morvik2mkl_frame_cost morvik2mkl_allocations >&2

out=build/bench/results
rm -rf "$out"
mkdir -p "$out/callgrind"
bench=build/bench

echo "== time per call (bridge, direct MKL, OpenBLAS)" >&2
# OpenBLAS picks its kernels for this processor itself, as on a user's
# machine: settings that force a core type are dropped for this command
# alone. The table names the core it ran; every side's result is checked
# against direct MKL before it is timed.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$bench/morvik2mkl_bench" \
    --benchmark_filter="${BENCH_FILTER:--^watchdog/}" \
    --benchmark_repetitions="${BENCH_REPETITIONS:-9}" \
    --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/timing.json" --benchmark_out_format=json >&2

echo "== the memory watchdog" >&2
"$bench/morvik2mkl_bench" --benchmark_filter='^watchdog/' \
    --benchmark_out="$out/watchdog.json" --benchmark_out_format=json >&2

echo "== instructions per call (callgrind)" >&2
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind/callgrind.out" \
    --separate-threads=yes --dump-instr=no --collect-jumps=no "$bench/morvik2mkl_frame_cost" 1000 >&2 \
    2>"$out/callgrind/valgrind.log"

echo "== allocations per call" >&2
"$bench/morvik2mkl_allocations" > "$out/allocations.md"

# The tables, printed, kept, and written into bench/RESULTS.md.
python3 bench/report.py --timing "$out/timing.json" --callgrind "$out/callgrind" \
    --allocations "$out/allocations.md" --watchdog "$out/watchdog.json" \
    --load-after "$(cut -d' ' -f1-3 /proc/loadavg)" \
    --page bench/RESULTS.md | tee "$out/results.md"
