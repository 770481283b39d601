#!/usr/bin/env bash
# A bare X server (Xvfb without a window manager) lacks the window-manager
# atoms that JUCE looks up without creating; a window would then fail with
# BadAtom. Interning them once makes the server look like a normal desktop;
# the server must run with -noreset so that they outlive this script.
set -eu
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
            _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN _NET_WM_WINDOW_TYPE_NORMAL \
            _NET_WM_WINDOW_TYPE_DIALOG _NET_WM_WINDOW_TYPE_MENU _NET_WM_WINDOW_TYPE_COMBO \
            _NET_WM_WINDOW_TYPE_TOOLTIP _NET_WM_WINDOW_TYPE_POPUP_MENU _NET_WM_WINDOW_TYPE_DROPDOWN_MENU \
            _NET_WM_STATE_SKIP_TASKBAR _NET_WM_STATE_ABOVE _NET_WM_STATE_FULLSCREEN _MOTIF_WM_HINTS \
            _NET_FRAME_EXTENTS _NET_WM_ICON _NET_WM_NAME _NET_SUPPORTED _NET_WORKAREA _NET_CURRENT_DESKTOP; do
    xprop -root -f "$atom" 8s -set "$atom" "" >/dev/null
    xprop -root -remove "$atom" >/dev/null
done
