#!/usr/bin/env bash
# Runs the processing-path fuzzer for a bounded time.
# Usage: run_process_fuzz.sh <fuzzer> <work folder> <seconds> [libFuzzer options]
set -euo pipefail
fuzzer=$1 work=$2 seconds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)

# process-regressions/ holds inputs that once failed; they run first. Findings
# end the run with a non-zero status and stay in $work/crashes.
mkdir -p "$work/corpus" "$work/crashes"
inputs=("$work/corpus")
[ -d "$here/process-regressions" ] && inputs+=("$here/process-regressions")
exec "$fuzzer" "${inputs[@]}" \
    -max_total_time="$seconds" \
    -max_len=4096 \
    -timeout=10 \
    -rss_limit_mb=2048 \
    -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" \
    "$@"
