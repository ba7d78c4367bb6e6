#!/usr/bin/env bash
# A bounded fuzz run: run.sh FUZZER SECONDS SEEDS SCRATCH
# Starts from the committed seeds, keeps what it finds in SCRATCH (and any
# failing input in SCRATCH-findings), prints libFuzzer's final statistics and
# fails on any finding.
set -uo pipefail
fuzzer=$1 seconds=$2 seeds=$3 scratch=$4
mkdir -p "$scratch" "$scratch-findings"
status=0
"$fuzzer" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 -max_len=64 \
    -artifact_prefix="$scratch-findings/" "$scratch" "$seeds" > "$scratch.log" 2>&1 || status=$?
# The progress lines are many; the rest (findings, final statistics) is kept.
grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$scratch.log" | tail -n 80
echo "fuzz_entry_points: exit status $status"
exit $status
