/*
 * Reads window state, input focus, child windows and pixel contents from the X server through one
 * connection, opened at construction and closed at destruction. When no display could be opened,
 * or a window is 0 or cannot be queried, the queries give their defaults: zero size and not
 * viewable, focus 0, no child, or an empty capture. capture takes its size from state, so it only
 * reads windows that are mapped and viewable. It turns each pixel into opaque 0xAARRGGBB using the
 * image's own channel masks.
 */
#include "XProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovoe2e
{
namespace
{
// Gives the stored handle its Xlib type.
Display* dpy (void* d) { return static_cast<Display*> (d); }

// The shift that brings a channel mask's lowest bit to bit 0.
int shiftOf (unsigned long mask)
{
    // Mask 0xff00 gives 8; a zero mask gives 0.
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
} // namespace

// The display stays null when no X server can be reached.
XProbe::XProbe() : display (XOpenDisplay (nullptr)) {}

XProbe::~XProbe()
{
    if (display != nullptr)
        XCloseDisplay (dpy (display));
}

XProbe::State XProbe::state (unsigned long window) const
{
    State result;
    XWindowAttributes attributes {};
    // XGetWindowAttributes returns zero on failure, leaving the zero-size, not-viewable result.
    if (display != nullptr && window != 0 && XGetWindowAttributes (dpy (display), window, &attributes) != 0)
    {
        result.width = attributes.width;
        result.height = attributes.height;
        result.viewable = attributes.map_state == IsViewable;
    }
    return result;
}

unsigned long XProbe::focus() const
{
    Window window = 0;
    int revert = 0;
    if (display != nullptr)
        XGetInputFocus (dpy (display), &window, &revert);
    return window;
}

unsigned long XProbe::firstChild (unsigned long window) const
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long first = 0;
    // The child list is freed with XFree; the first entry is the bottom of the stacking order.
    if (display != nullptr && window != 0 && XQueryTree (dpy (display), window, &root, &parent, &children, &count) != 0)
    {
        if (count > 0)
            first = children[0];
        if (children != nullptr)
            XFree (children);
    }
    return first;
}

XProbe::Pixels XProbe::capture (unsigned long window) const
{
    Pixels pixels;
    const auto size = state (window);
    // Without a display, state reports the window as not viewable, so this also returns empty.
    if (! size.viewable || size.width <= 0 || size.height <= 0)
        return pixels;

    XImage* image = XGetImage (dpy (display), window, 0, 0, (unsigned int) size.width, (unsigned int) size.height,
                               AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;

    const int rs = shiftOf (image->red_mask), gs = shiftOf (image->green_mask), bs = shiftOf (image->blue_mask);
    pixels.width = size.width;
    pixels.height = size.height;
    pixels.argb.resize ((size_t) size.width * (size_t) size.height);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
        {
            const unsigned long p = XGetPixel (image, x, y);
            // Each masked channel is shifted down to bit 0 and kept to 8 bits: with red_mask
            // 0xff0000, pixel 0x123456 gives red 0x12.
            const auto r = (std::uint32_t) ((p & image->red_mask) >> rs) & 0xff;
            const auto g = (std::uint32_t) ((p & image->green_mask) >> gs) & 0xff;
            const auto b = (std::uint32_t) ((p & image->blue_mask) >> bs) & 0xff;
            // Rows are stored one after another, with alpha always opaque.
            pixels.argb[(size_t) y * (size_t) size.width + (size_t) x] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    XDestroyImage (image);
    return pixels;
}

} // namespace tovoe2e
