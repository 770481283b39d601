#!/bin/sh
# Runs the editor's end-to-end test, on a virtual display when there is none.
# Usage: run_editor_e2e.sh <tovo_editor_e2e> <Tovo.vst3> <screenshot.png>
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1400x24" "$0" "$@"
fi
for tool in xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
exec "$1" "$2" "$3"
