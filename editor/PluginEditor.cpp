/*
 * Builds the skinned panel and keeps it in step with the processor. The constructor creates one
 * Dial or Key per layout row, binding each to its parameter where one exists, applies the stored
 * scale and starts a 60 Hz timer. Painting runs from Surface::paint through paintSurface: the
 * cached plate, the meters, then the caption, hint and version texts, each only when its box is in
 * the clip. The timer picks up scale and Auto Gain changes made outside the editor, smooths the
 * meters and repaints the caption or hint only when their text changes. Skin layers are
 * double-resolution bitmaps, drawn either stretched into their bounds or at half scale.
 */
#include "PluginEditor.h"

#include <cmath>

namespace
{
// hintText picks one of these three: bypass takes priority, then Auto Gain, then the normal hint.
const char* const hintBypass = "BYPASS  /  Original signal, latency compensated.";
const char* const hintAutoGain = "AUTO GAIN  /  Output level matched. Manual gain stored.";
const char* const hintNormal = "Drag to adjust  /  Shift: fine  /  Double-click a value to type";

using tovoui::captionBox;
using tovoui::hintBox;
using tovoui::versionBox;
using tovoui::KeyAction;
} // namespace

//==============================================================================
TovoEditor::Surface::Surface (TovoEditor& owner) : editor (owner) {}

void TovoEditor::Surface::paint (juce::Graphics& g)
{
    editor.paintSurface (g);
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

    // The controls must exist before updateAutoGain, which looks up the output dial, and before
    // setScale, which lights the matching size key.
    createControls();
    updateAutoGain();
    setScale (processor.editorScale.load());
    startTimerHz (60);
}

juce::AudioProcessorEditor* TovoEditor::create (TovoProcessor& owner)
{
    return new TovoEditor (owner);
}

TovoEditor::~TovoEditor()
{
    // The timer stops first so that no tick touches members during teardown; pending menu choices
    // are already dropped once the editor is gone.
    stopTimer();
    juce::PopupMenu::dismissAllActiveMenus();
    valueEditor.cancel();
    // Every component using lookAndFeel is detached before that member, declared after the
    // components, is destroyed.
    fileOverlay.setLookAndFeel (nullptr);
    infoOverlay.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void TovoEditor::createControls()
{
    auto& tree = processor.parameters;

    // Parameter-backed dials get an attachment, and Alt with a double-click resets the dial to the
    // default. The default is converted from its normalised form into slider units.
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
        // The preset-list key draws no face of its own, since faceName returns nothing for it.
        key->drawsNothing = row.action == KeyAction::presetList;
        key->lever = row.action == KeyAction::lever;
        key->setBounds (row.bounds);
        surface.addAndMakeVisible (*key);

        auto* parameter = row.isSwitch() ? tree.getParameter (row.id) : nullptr;
        key->setName (parameter != nullptr ? parameter->getName (80) : juce::String (row.id));
        if (row.isSwitch())
            key->setClickingTogglesState (true);
        // Keys without a parameter, such as menu or preset arrows, have no attachment and act only
        // through onClick.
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
            // Each size key carries its own percent, so a click rescales directly to that value.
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

// The requested percent is repaired before use, and the editor size is the layout size times the
// percent with integer division. The surface keeps layout coordinates and only its transform
// changes.
void TovoEditor::setScale (int percent)
{
    const int s = vantrel::tovo::state::repairEditorScale (percent);

    scalePercent = s;
    // Storing the percent in the processor lets timerCallback see a match, so it does not call
    // setScale again.
    processor.editorScale.exchange (s);

    // No kit component stays open across a size change.
    valueEditor.cancel();
    fileOverlay.setVisible (false);
    infoOverlay.setVisible (false);

    setSize (s * tovoui::panelWidth / 100, s * tovoui::panelHeight / 100);
    surface.setTransform (juce::AffineTransform::scale ((float) s * 0.01f));

    // Exactly the size key matching the new scale is lit. dontSendNotification keeps its onClick
    // from calling setScale recursively.
    for (const auto& row : tovoui::keys)
        if (row.action == KeyAction::size)
            if (auto* key = findKey (row.id))
                key->setToggleState (s == row.sizePercent, juce::dontSendNotification);
}

juce::String TovoEditor::hintText() const
{
    if (rawParameter ("bypass") > 0.5f)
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
    // A pixel scale outside this range is not cached; the plate is resampled directly instead.
    if (! (pixelScale > 0.05f && pixelScale < 8.0f))
    {
        draw (g, "plate", 0.0f, 0.0f);
        return;
    }

    // The cache is rebuilt whenever the context's pixel scale changes, for example when the window
    // moves to a display with a different density. It spans from the origin to the plate's right
    // and bottom edges in device pixels.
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
    // Scaling by 1 / pixelScale maps each cache pixel onto one device pixel.
    g.drawImageTransformed (plateCache, juce::AffineTransform::scale (1.0f / pixelScale), false);
}

void TovoEditor::paintSurface (juce::Graphics& g)
{
    drawPlate (g);

    // With Auto Gain on, this layer is drawn over the plate beneath the Gain dial.
    if (autoGainOn)
        draw (g, "output_disabled", 0.0f, 0.0f);

    paintMeters (g);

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
        g.drawText (juce::String ("VER. ") + TOVO_VERSION_STRING, versionBox, juce::Justification::centred, true);
    }
}

// A layer that is missing from the skin is skipped silently, for here and in pointer.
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

    // The translation comes before the rotation, so the pivot is given in panel units rather than
    // in bitmap pixels.
    const auto transform = juce::AffineTransform::scale (0.5f)
                               .translated ((float) layer.bounds.getX(), (float) layer.bounds.getY())
                               .rotated (angle, pivotX, pivotY)
                               .translated (xOffset, yOffset);
    g.drawImageTransformed (layer.image, transform, false);
}

TovoEditor::Dial* TovoEditor::findDial (const juce::String& id) const
{
    for (const auto& dial : dials)
        if (dial != nullptr && dial->getComponentID() == id)
            return dial.get();
    return nullptr;
}

// Keys are matched on their id field, and dials on their component ID; both searches are linear
// over the small tables.
TovoEditor::Key* TovoEditor::findKey (const juce::String& id) const
{
    for (const auto& key : keys)
        if (key != nullptr && key->id == id)
            return key.get();
    return nullptr;
}

float TovoEditor::rawParameter (const char* id) const
{
    if (auto* value = processor.parameters.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}

//==============================================================================
void TovoEditor::timerCallback()
{
    // A size restored with the plug-in's state reaches an open editor here.
    const int storedScale = processor.editorScale.load();
    // setScale stores the same value back, so this runs once per external change.
    if (storedScale != scalePercent)
        setScale (storedScale);

    // So does a change of Auto Gain made by the host.
    if ((rawParameter ("autogain") >= 0.5f) != autoGainOn)
        updateAutoGain();

    // Scale and Auto Gain stay in sync even when the panel is hidden; only the meter and text work
    // is skipped.
    if (! isShowing())
        return;

    updateMeters();

    // presetCaption is rebuilt on every tick, but the caption box is only repainted when the text
    // differs.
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

void TovoEditor::updateAutoGain()
{
    // A parameter value of 0.5 or more counts as on, the same threshold timerCallback uses to
    // detect a change.
    autoGainOn = rawParameter ("autogain") >= 0.5f;

    // No Gain value can be typed while Auto Gain is on.
    if (autoGainOn && editingParameterId == "output")
        valueEditor.cancel();

    if (auto* gain = findDial ("output"))
    {
        gain->setEnabled (! autoGainOn);
        gain->repaint();
    }

    // The whole surface is repainted because the output_disabled layer and the hint text both
    // depend on this state.
    surface.repaint();
}
