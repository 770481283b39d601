// The keys and the mode lever.

#include "PluginEditor.h"

#include <cmath>

TovoEditor::Key::Key (TovoEditor& owner) : juce::Button (juce::String()), editor (owner)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

TovoEditor::Key::~Key() = default;

bool TovoEditor::Key::hitTest (int x, int y)
{
    return hitRectangle.contains (x + getX(), y + getY());
}

juce::String TovoEditor::Key::faceName (bool down) const
{
    if (drawsNothing)
        return {};

    const bool on = (lever && tracking) ? pending : getToggleState();
    juce::String face = (down && ! lever) ? (on ? "pressed_on" : "pressed_off")
                                          : (on ? "on" : "off");
    if (momentary)
    {
        if (face == "pressed_on")
            face = "pressed_off";
        else if (face == "on")
            face = "off";
    }

    // The plate already shows every key at rest.
    if (face == "off")
        return {};

    return id + "_" + face;
}

void TovoEditor::Key::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    const auto face = faceName (shouldDrawButtonAsDown);
    if (face.isNotEmpty())
        editor.draw (g, face, (float) -getX(), (float) -getY());
}

void TovoEditor::Key::mouseDown (const juce::MouseEvent& e)
{
    if (! lever)
    {
        juce::Button::mouseDown (e);
        return;
    }

    if (! isEnabled() || ! e.mods.isLeftButtonDown())
        return;

    tracking = true;
    dragged = false;

    // Whole layout units, as for the release: at a fractional editor scale
    // the pointer rarely sits on an exact unit.
    const int x = getX() + e.x;
    const int centre = hitRectangle.getX() + hitRectangle.getWidth() / 2;

    if (x < centre - 32)
        pending = false; // the Compress label
    else if (x > centre + 32)
        pending = true; // the Limit label
    else
        pending = ! getToggleState(); // the lever itself flips

    setState (juce::Button::buttonDown);
    repaint();
}

void TovoEditor::Key::mouseDrag (const juce::MouseEvent& e)
{
    if (! lever)
    {
        juce::Button::mouseDrag (e);
        return;
    }

    if (! tracking)
        return;

    if (std::abs (e.getDistanceFromDragStartX()) >= 6)
        dragged = true;

    if (dragged)
    {
        const int x = getX() + e.x;
        const int centre = hitRectangle.getX() + hitRectangle.getWidth() / 2;

        if (x < centre - 4)
            pending = false;
        else if (x > centre + 4)
            pending = true;
    }

    repaint();
}

void TovoEditor::Key::mouseUp (const juce::MouseEvent& e)
{
    if (! lever)
    {
        juce::Button::mouseUp (e);
        giveAwayKeyboardFocus();
        return;
    }

    if (tracking)
    {
        tracking = false;
        setState (juce::Button::buttonNormal);

        // Only now does the mode change, as one gesture; a release outside
        // the lever abandons the press.
        if (hitRectangle.contains (e.getPosition() + getPosition()))
            setToggleState (pending, juce::sendNotificationSync);

        repaint();
    }

    giveAwayKeyboardFocus();
}
