#pragma once

// The X server's own view of the test's windows, read on a connection of the
// test's own: size, mapping, keyboard focus, children and contents. Each is
// one request and takes no server grab, so the plug-in keeps painting while
// the test looks. X's headers stay in XProbe.cpp: their macros clash with
// JUCE's names.

#include <cstdint>
#include <vector>

namespace tovoe2e
{

class XProbe
{
public:
    XProbe();
    ~XProbe();
    XProbe (const XProbe&) = delete;
    XProbe& operator= (const XProbe&) = delete;

    bool ready() const { return display != nullptr; }

    struct State
    {
        int width = 0, height = 0;
        bool viewable = false;
    };

    State state (unsigned long window) const;
    unsigned long focus() const;
    unsigned long firstChild (unsigned long window) const;

    // The window's pixels as 0xAARRGGBB, row by row; empty when it cannot be read.
    struct Pixels
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> argb;
    };

    Pixels capture (unsigned long window) const;

private:
    void* display = nullptr;
};

} // namespace tovoe2e
