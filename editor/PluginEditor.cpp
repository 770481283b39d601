#include "PluginEditor.h"

#include "FontShim.h"

#include <cmath>

namespace shim = vantrel::context::shim;

namespace
{
constexpr float degreesToRadians = 0.017453292f;

const char* const hintBypass = "BYPASS  /  Original signal, latency compensated.";
const char* const hintAutoGain = "AUTO GAIN  /  Output level matched. Manual gain stored.";
const char* const hintNormal = "Drag to adjust  /  Shift: fine  /  Double-click a value to type";

using tovoui::captionBox;
using tovoui::hintBox;
using tovoui::versionBox;
using tovoui::KeyAction;

float rawValue (const TovoProcessor& processor, const char* id)
{
    if (auto* value = processor.parameters.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}

float levelToDb (float level)
{
    if (! (level > 0.0f))
        return -60.0f;
    const float db = 20.0f * std::log10 (level);
    return std::isfinite (db) ? juce::jmax (-60.0f, db) : -60.0f;
}
} // namespace

//==============================================================================
float tovoui::meterAngle (std::size_t meter, float value)
{
    const auto& row = meters[juce::jmin (meter, meters.size() - 1)];
    const auto& mark = row.marks;
    const auto& angle = row.angles;

    const float low = juce::jmin (mark.front(), mark.back());
    const float high = juce::jmax (mark.front(), mark.back());
    const float v = juce::jlimit (low, high, value);

    // The right end of the scale: 0 dBFS, or no gain reduction.
    if (v == mark.back())
        return angle.back();

    for (std::size_t k = 1; k < mark.size(); ++k)
    {
        const float a = mark[k - 1], b = mark[k];
        if (v >= juce::jmin (a, b) && v <= juce::jmax (a, b))
            return angle[k - 1] + (v - a) * (angle[k] - angle[k - 1]) / (b - a);
    }

    return angle.front(); // only a value that is not a number gets here
}

//==============================================================================
TovoEditor::Surface::Surface (TovoEditor& owner) : editor (owner) {}

void TovoEditor::Surface::paint (juce::Graphics& g)
{
    editor.paintSurface (g);
}

//==============================================================================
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

//==============================================================================
TovoEditor::TovoEditor (TovoProcessor& p)
    : juce::AudioProcessorEditor (p),
      surface (*this),
      processor (p),
      lookAndFeel (juce::Colour (accentColour))
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    surface.setWantsKeyboardFocus (false);
    surface.setMouseClickGrabsKeyboardFocus (false);
    setOpaque (true);
    surface.setOpaque (true);
    setResizable (false, false);

    setLookAndFeel (&lookAndFeel);
    fileOverlay.setLookAndFeel (&lookAndFeel);
    infoOverlay.setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (surface);
    surface.setBounds (0, 0, tovoui::panelWidth, tovoui::panelHeight);

    createControls();
    updateAutoGain();
    setScale (processor.editorScale.load());
    startTimerHz (60);
}

TovoEditor::~TovoEditor()
{
    stopTimer();
    juce::PopupMenu::dismissAllActiveMenus();
    valueEditor.cancel();
    fileOverlay.setLookAndFeel (nullptr);
    infoOverlay.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void TovoEditor::createControls()
{
    auto& tree = processor.parameters;

    for (const auto& row : tovoui::knobs)
    {
        auto dial = std::make_unique<Dial> (*this);
        dial->spec = &row;
        dial->unitSuffix = row.unit;
        dial->setComponentID (row.id);

        auto* parameter = tree.getParameter (row.id);
        if (parameter != nullptr)
            dial->setName (parameter->getName (80));

        dial->setBounds (row.componentBounds());
        surface.addAndMakeVisible (*dial);

        if (parameter != nullptr)
        {
            sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, row.id, *dial));
            dial->setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                             juce::ModifierKeys::altModifier);
        }

        dials.push_back (std::move (dial));
    }

    for (const auto& row : tovoui::keys)
    {
        auto key = std::make_unique<Key> (*this);
        key->id = row.id;
        key->setComponentID (row.id);
        key->hitRectangle = row.hit;
        key->momentary = row.isMomentary();
        key->drawsNothing = row.action == KeyAction::presetList;
        key->lever = row.action == KeyAction::lever;
        key->setBounds (row.bounds);
        surface.addAndMakeVisible (*key);

        auto* parameter = row.isSwitch() ? tree.getParameter (row.id) : nullptr;
        key->setName (parameter != nullptr ? parameter->getName (80) : juce::String (row.id));
        if (row.isSwitch())
            key->setClickingTogglesState (true);
        if (parameter != nullptr)
            buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, row.id, *key));

        switch (row.action)
        {
            case KeyAction::lever:
            case KeyAction::toggle: break;
            case KeyAction::autoGain: key->onClick = [this] { updateAutoGain(); }; break;
            case KeyAction::savePreset: key->onClick = [this] { fileDialog (true); }; break;
            case KeyAction::loadPreset: key->onClick = [this] { fileDialog (false); }; break;
            case KeyAction::menu: key->onClick = [this] { showMenu(); }; break;
            case KeyAction::previousPreset: key->onClick = [this] { presetStep (-1); }; break;
            case KeyAction::nextPreset: key->onClick = [this] { presetStep (1); }; break;
            case KeyAction::size: key->onClick = [this, percent = row.sizePercent] { setScale (percent); }; break;
            case KeyAction::presetList: key->onClick = [this, target = key.get()] { showPresets (*target); }; break;
        }

        keys.push_back (std::move (key));
    }
}

//==============================================================================
void TovoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFFC5BCAC));
}

void TovoEditor::resized()
{
    surface.setTransform (juce::AffineTransform::scale ((float) scalePercent * 0.01f));
}

void TovoEditor::setScale (int percent)
{
    const int s = vantrel::tovo::state::repairEditorScale (percent);

    scalePercent = s;
    processor.editorScale.exchange (s);

    // No kit component stays open across a size change.
    valueEditor.cancel();
    fileOverlay.setVisible (false);
    infoOverlay.setVisible (false);

    setSize (s * 12, s * tovoui::panelHeight / 100);
    surface.setTransform (juce::AffineTransform::scale ((float) s * 0.01f));

    for (const auto& row : tovoui::keys)
        if (row.action == KeyAction::size)
            if (auto* key = findKey (row.id))
                key->setToggleState (s == row.sizePercent, juce::dontSendNotification);
}

juce::String TovoEditor::hintText() const
{
    if (rawValue (processor, "bypass") > 0.5f)
        return hintBypass;
    if (autoGainOn)
        return hintAutoGain;
    return hintNormal;
}

void TovoEditor::drawPlate (juce::Graphics& g)
{
    const auto it = layers.find ("plate");
    if (it == layers.end() || ! it->second.image.isValid())
        return;

    // The plate drawn at this context's pixel scale once, then copied pixel
    // for pixel: the same pixels as resampling it on every paint.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! (pixelScale > 0.05f && pixelScale < 8.0f))
    {
        draw (g, "plate", 0.0f, 0.0f);
        return;
    }

    if (plateCache.isNull() || std::abs (pixelScale - plateCacheScale) > 1.0e-4f)
    {
        const auto& bounds = it->second.bounds;
        plateCache = juce::Image (juce::Image::ARGB,
                                  juce::roundToInt ((float) bounds.getRight() * pixelScale),
                                  juce::roundToInt ((float) bounds.getBottom() * pixelScale), true);
        juce::Graphics cache (plateCache);
        cache.addTransform (juce::AffineTransform::scale (pixelScale));
        draw (cache, "plate", 0.0f, 0.0f);
        plateCacheScale = pixelScale;
    }

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (plateCache, juce::AffineTransform::scale (1.0f / pixelScale), false);
}

void TovoEditor::paintSurface (juce::Graphics& g)
{
    drawPlate (g);

    if (autoGainOn)
        draw (g, "output_disabled", 0.0f, 0.0f);

    for (std::size_t i = 0; i < tovoui::meters.size(); ++i)
    {
        const auto& meter = tovoui::meters[i];
        const float v = shownLevel[i];

        const auto needleArea = needleBounds (i, v);
        if (g.clipRegionIntersects (needleArea))
        {
            // The needle lies inside its bounds, so clipping to them changes no
            // pixel; it only spares resampling the rest of a repainted area.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (needleArea);
            pointer (g, juce::String ("needle_") + meter.name, meter.pivotX, meter.pivotY,
                     tovoui::meterAngle (i, v) * degreesToRadians, 0.0f, 0.0f);
        }

        if (g.clipRegionIntersects (meter.readout()))
        {
            const bool hot = i != 1 && v > 0.0f;
            g.setColour (hot ? juce::Colour (hotColour) : lookAndFeel.accent);
            g.setFont (lookAndFeel.font (20.0f));
            g.drawText (meterText (i, v), meter.readout(), juce::Justification::centred, true);
        }
    }

    // The texts are only built when their box is being repainted.
    g.setColour (lookAndFeel.accent);

    if (g.clipRegionIntersects (captionBox))
    {
        const auto caption = processor.presetCaption();
        g.setFont (lookAndFeel.fontFor (caption, 21.0f));
        g.drawText (caption, captionBox, juce::Justification::centred, true);
    }

    if (g.clipRegionIntersects (hintBox))
    {
        g.setFont (lookAndFeel.font (18.0f));
        g.drawText (hintText(), hintBox, juce::Justification::centred, true);
    }

    if (g.clipRegionIntersects (versionBox))
    {
        g.setColour (juce::Colour (0xFF655A47));
        g.setFont (lookAndFeel.font (17.0f));
        g.drawText (juce::String ("VER. ") + JucePlugin_VersionString, versionBox, juce::Justification::centred, true);
    }
}

void TovoEditor::draw (juce::Graphics& g, const juce::String& name, float xOffset, float yOffset) const
{
    const auto it = layers.find (name);
    if (it == layers.end())
        return;

    const auto& layer = it->second;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (layer.image, layer.bounds.toFloat().translated (xOffset, yOffset),
                 juce::RectanglePlacement::stretchToFit, false);
}

void TovoEditor::pointer (juce::Graphics& g, const juce::String& name, float pivotX, float pivotY, float angle,
                          float xOffset, float yOffset) const
{
    const auto it = layers.find (name);
    if (it == layers.end())
        return;

    const auto& layer = it->second;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto transform = juce::AffineTransform::scale (0.5f)
                               .translated ((float) layer.bounds.getX(), (float) layer.bounds.getY())
                               .rotated (angle, pivotX, pivotY)
                               .translated (xOffset, yOffset);
    g.drawImageTransformed (layer.image, transform, false);
}

juce::Rectangle<int> TovoEditor::needleBounds (std::size_t meter, float value) const
{
    if (meter >= tovoui::meters.size())
        return {};

    const auto& row = tovoui::meters[meter];
    const auto it = layers.find (juce::String ("needle_") + row.name);
    if (it == layers.end())
        return {};

    const auto& layer = it->second;
    const auto transform = juce::AffineTransform::scale (0.5f)
                               .translated ((float) layer.bounds.getX(), (float) layer.bounds.getY())
                               .rotated (tovoui::meterAngle (meter, value) * degreesToRadians, row.pivotX, row.pivotY);

    return layer.visibleArea.transformedBy (transform).getSmallestIntegerContainer().expanded (2);
}

juce::String TovoEditor::meterText (std::size_t meter, float value)
{
    if (meter != 1 && value < -59.9f)
        return "-inf dB";
    return shim::fixedDecimals (value, 1) + " dB";
}

TovoEditor::Dial* TovoEditor::findDial (const juce::String& id) const
{
    for (const auto& dial : dials)
        if (dial != nullptr && dial->getComponentID() == id)
            return dial.get();
    return nullptr;
}

TovoEditor::Key* TovoEditor::findKey (const juce::String& id) const
{
    for (const auto& key : keys)
        if (key != nullptr && key->id == id)
            return key.get();
    return nullptr;
}

//==============================================================================
void TovoEditor::timerCallback()
{
    // A size restored with the plug-in's state reaches an open editor here.
    const int storedScale = processor.editorScale.load();
    if (storedScale != scalePercent)
        setScale (storedScale);

    // So does a change of Auto Gain made by the host.
    if ((rawValue (processor, "autogain") >= 0.5f) != autoGainOn)
        updateAutoGain();

    if (! isShowing())
        return;

    updateMeters();

    auto caption = processor.presetCaption();
    if (caption != captionCache)
    {
        captionCache = std::move (caption);
        surface.repaint (captionBox);
    }

    auto hint = hintText();
    if (hint != hintCache)
    {
        hintCache = std::move (hint);
        surface.repaint (hintBox);
    }
}

void TovoEditor::updateMeters()
{
    float targets[3] = { levelToDb (processor.inputMeter.load (std::memory_order_relaxed)),
                         processor.reductionMeter.load (std::memory_order_relaxed),
                         levelToDb (processor.outputMeter.load (std::memory_order_relaxed)) };
    if (! std::isfinite (targets[1]))
        targets[1] = 0.0f;

    for (std::size_t i = 0; i < 3; ++i)
    {
        const float target = targets[i];
        float s = smoothedLevel[i];
        s += (target - s) * 0.25f;
        if (std::abs (target - s) < 0.001f)
            s = target;
        smoothedLevel[i] = s;

        const float old = shownLevel[i];
        const bool textChanged = meterText (i, old) != meterText (i, s)
                                 || (i != 1 && ((old > 0.0f) != (s > 0.0f)));

        // Small movements add up until they are worth a repaint.
        if (std::abs (s - old) < 0.01f && ! textChanged)
            continue;

        if (tovoui::meterAngle (i, old) != tovoui::meterAngle (i, s))
            surface.repaint (needleBounds (i, old).getUnion (needleBounds (i, s)));

        if (textChanged)
            surface.repaint (tovoui::meters[i].readout());

        shownLevel[i] = s;
    }
}

void TovoEditor::updateAutoGain()
{
    autoGainOn = rawValue (processor, "autogain") >= 0.5f;

    // No Gain value can be typed while Auto Gain is on.
    if (autoGainOn && editingParameterId == "output")
        valueEditor.cancel();

    if (auto* gain = findDial ("output"))
    {
        gain->setEnabled (! autoGainOn);
        gain->repaint();
    }

    surface.repaint();
}

//==============================================================================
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
        if (id == "output" && rawValue (processor, "autogain") > 0.5f)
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
