#!/usr/bin/env bash
# Tovo in a real DAW: Debian's Ardour 7, headless (ardour7-lua), loads the
# built bundle, sets its parameters, bounces audio through it, saves, closes
# and reopens the session; analyze.py judges what Ardour reported and rendered.
# Usage: run_daw_test.sh <Tovo.vst3> <work folder> <tovo_engine_level>
set -euo pipefail
bundle=$(cd "$1" && pwd) work=$2 engine_level=$3
here=$(cd "$(dirname "$0")" && pwd)

for tool in ardour7-lua sox /usr/lib/ardour7/ardour-vst3-scanner; do
    command -v "$tool" >/dev/null || { echo "missing $tool: install the packages ardour and sox (./run deps)" >&2; exit 1; }
done

# Everything Ardour reads and writes lives in a throw-away HOME, so the
# user's own plug-ins and settings neither matter nor change.
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/scripts"
# keeps the build's times: Ardour takes a cache entry no newer than the
# bundle for stale and ignores it
cp -a "$bundle" "$HOME/.vst3/Tovo.vst3"
cp "$here/test_tone.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"

# Headless Ardour only reads its plug-in cache: run its scanner first.
if ! LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner -f \
        "$HOME/.vst3/Tovo.vst3" >"$work/scan.log" 2>&1; then
    cat "$work/scan.log"
    echo "FAIL Ardour's VST3 scanner could not scan the bundle" >&2
    exit 1
fi

set +e
TOVO_DAW_WORK="$work" timeout 600 ardour7-lua "$here/session.lua" >"$work/ardour.log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ] || [ ! -s "$work/results.txt" ]; then
    tail -n 40 "$work/ardour.log"
    echo "FAIL ardour7-lua ended with status $status; see $work/ardour.log" >&2
    exit 1
fi

/usr/bin/python3 "$here/analyze.py" "$work" "$engine_level"
