#pragma once

// A bare X server, as tests and benchmarks run under (Xvfb, no window
// manager), lacks the window manager's atoms such as WM_PROTOCOLS, and JUCE 7
// fails with BadAtom when it creates or inspects a window there. JUCE reads
// these atoms once, when it first talks to the display, so they must exist
// before that: include this header and the atoms are interned during static
// initialisation, on a connection kept open for the life of the process (the
// server forgets atoms when its last client leaves). Without a display this
// does nothing and `bareDisplayReady` is false.

#include <dlfcn.h>
#include <initializer_list>

namespace tovodisplay
{

inline bool internWindowManagerAtoms()
{
    static const bool ready = []
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return false;

        void* display = openDisplay (nullptr);
        if (display == nullptr)
            return false;

        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_FRAME_EXTENTS" })
            internAtom (display, name, 0);
        return true;
    }();
    return ready;
}

inline const bool bareDisplayReady = internWindowManagerAtoms();

} // namespace tovodisplay
