#!/usr/bin/env bash
# Runs the restoreState fuzzer for a bounded time.
# Usage: run_fuzz.sh <fuzzer> <seed writer> <work folder> <seconds> [libFuzzer options]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work/seeds" "$work/corpus" "$work/crashes"
"$seeds" "$work/seeds"

# regressions/ holds inputs that once crashed or hung the XML reader; they run
# first, with the seeds. Crashes, leaks and hangs end the run with a non-zero
# status and leave the input in $work/crashes. The corpus grows across runs.
exec "$fuzzer" "$work/corpus" "$work/seeds" "$here/regressions" \
    -dict="$here/state.dict" \
    -max_total_time="$seconds" \
    -max_len=8192 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" \
    "$@"
