// The dials: drag, fine drag, read-out and typed values.

#include "PluginEditor.h"

#include "FontShim.h"

#include <cmath>

namespace shim = vantrel::context::shim;

TovoEditor::Dial::Dial (TovoEditor& owner) : editor (owner)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setMouseDragSensitivity (220);
    setScrollWheelEnabled (false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

TovoEditor::Dial::~Dial() = default;

juce::Rectangle<int> TovoEditor::Dial::localReadout() const
{
    if (spec == nullptr)
        return {};
    return spec->readout - getPosition();
}

juce::String TovoEditor::Dial::readoutText() const
{
    if (! isEnabled())
        return "AUTO";
    if (getComponentID() == "sidechain")
        return shim::generalNumber (getValue()) + unitSuffix;
    return shim::fixedDecimals (getValue(), 1) + unitSuffix;
}

bool TovoEditor::Dial::hitTest (int x, int y)
{
    if (spec == nullptr)
        return false;

    const int px = x + getX(), py = y + getY();
    if (spec->readout.contains (px, py))
        return true;

    return std::hypot ((float) (px - spec->centreX), (float) (py - spec->centreY)) <= (float) spec->radius;
}

void TovoEditor::Dial::paint (juce::Graphics& g)
{
    if (spec == nullptr)
        return;

    const double proportion = valueToProportionOfLength (getValue());
    auto layerName = "pointer_" + getComponentID();
    if (! isEnabled())
        layerName << "_disabled";

    editor.pointer (g, layerName, (float) spec->centreX, (float) spec->centreY,
                    (float) (proportion * 270.0 - 135.0) * degreesToRadians,
                    (float) -getX(), (float) -getY());

    g.setFont (editor.lookAndFeel.font (spec->isLarge() ? 21.0f : 18.5f));
    g.setColour (isEnabled() ? editor.lookAndFeel.accent : juce::Colour (disabledTextColour));
    g.drawText (readoutText(), localReadout(), juce::Justification::centred, true);
}

void TovoEditor::Dial::mouseDown (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    // The second press of a double-click on the read-out opens the value
    // field; it must not start a drag.
    if (e.getNumberOfClicks() >= 2 && localReadout().contains (e.getPosition()))
        return;

    dragArmed = true;
    lastDragPosition = virtualDragPosition = e.position;
    juce::Slider::mouseDown (e);
}

void TovoEditor::Dial::mouseDrag (const juce::MouseEvent& e)
{
    // A press that was not passed on must not drag from a stale start point.
    if (! dragArmed)
        return;

    const auto step = e.position - lastDragPosition;
    lastDragPosition = e.position;
    virtualDragPosition += step * (e.mods.isShiftDown() ? fineFactor : 1.0f);
    juce::Slider::mouseDrag (e.withNewPosition (virtualDragPosition));
}

void TovoEditor::Dial::mouseUp (const juce::MouseEvent& e)
{
    if (dragArmed)
        juce::Slider::mouseUp (e);
    dragArmed = false;
    giveAwayKeyboardFocus();
}

void TovoEditor::Dial::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    if (localReadout().contains (e.getPosition()))
    {
        editor.editValue (*this);
        return;
    }

    juce::Slider::mouseDoubleClick (e);
}

//==============================================================================
// Typing a value into the read-out.
void TovoEditor::editValue (Dial& dial)
{
    editingParameterId = dial.getComponentID();
    auto* parameter = processor.parameters.getParameter (editingParameterId);
    if (parameter == nullptr || dial.spec == nullptr)
        return;

    const auto& box = dial.spec->readout;
    const juce::Rectangle<int> bounds (box.getX() + 4, box.getY() + 2,
                                       juce::jmax (0, box.getWidth() - 8), juce::jmax (0, box.getHeight() - 4));

    const auto check = [this, parameter, id = editingParameterId] (const juce::String& typed)
    {
        if (id == "output" && rawParameter ("autogain") > 0.5f)
            return false;

        // Users in decimal-comma locales type a comma; the state's own
        // number rules apply otherwise, whatever the process locale.
        double number = 0.0;
        if (! vantrel::tovo::state::parseNumber (typed.trim().replaceCharacter (',', '.'), number))
            return false;

        // Out-of-range numbers are refused, never clamped.
        const auto& range = parameter->getNormalisableRange();
        if (number < (double) range.start || number > (double) range.end)
            return false;

        // The parameter's own conversion snaps to its step, so the host is
        // told the value the parameter will actually hold.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) number));
        parameter->endChangeGesture();
        return true;
    };

    valueEditor.open (surface, bounds, shim::fixedDecimals (dial.getValue(), 2), dial.getName(),
                      lookAndFeel.font (dial.spec->isLarge() ? 21.0f : 18.5f), lookAndFeel.accent,
                      juce::Justification::centred, check);
    valueEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF191C17));
}
