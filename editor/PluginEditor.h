#pragma once

#include "Palette.h"
#include "PluginProcessor.h"
#include "Skin.h"
#include "TovoLayout.h"

#include "FileOverlay.h"
#include "InfoOverlay.h"
#include "InlineValueEditor.h"
#include "LookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The skinned front panel: one surface in layout units, scaled as a whole to
// 75, 100, 125 or 150 per cent, drawn from double-resolution bitmaps.
class TovoEditor : public juce::AudioProcessorEditor,
                   public juce::Timer
{
public:
    //==============================================================================
    using Layer = tovoui::DecodedSkin::Layer;

    // The single child that carries the whole panel; its coordinates are layout units.
    class Surface : public juce::Component
    {
    public:
        explicit Surface (TovoEditor& owner);
        void paint (juce::Graphics&) override;

    private:
        TovoEditor& editor;
    };

    // A rotary control that draws only its indicator and read-out over the plate.
    class Dial : public juce::Slider
    {
    public:
        explicit Dial (TovoEditor& owner);
        ~Dial() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseDoubleClick (const juce::MouseEvent&) override;
        bool hitTest (int x, int y) override;
        void paint (juce::Graphics&) override;

        // The read-out text as painted.
        juce::String readoutText() const;
        // The read-out box in the dial's own coordinates.
        juce::Rectangle<int> localReadout() const;

        // Shift slows a drag down to this fraction of the normal speed.
        static constexpr float fineFactor = 0.2f;

        const tovoui::KnobRow* spec = nullptr;
        juce::String unitSuffix;
        TovoEditor& editor;
        bool dragArmed = false;

    private:
        // The slider is fed a virtual pointer whose vertical travel is scaled
        // while Shift is held, so switching Shift mid-drag never jumps.
        juce::Point<float> lastDragPosition, virtualDragPosition;
    };

    // Every front-panel key: lays a photographed face over the plate when lit or pressed.
    class Key : public juce::Button
    {
    public:
        explicit Key (TovoEditor& owner);
        ~Key() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        bool hitTest (int x, int y) override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        // The face layer drawn for the given pressed state, or empty for none.
        juce::String faceName (bool down) const;

        juce::String id;
        juce::Rectangle<int> hitRectangle;
        bool momentary = false;
        bool drawsNothing = false;
        bool lever = false;
        TovoEditor& editor;
        bool tracking = false;
        bool pending = false;
        bool dragged = false;
    };

    //==============================================================================
    // Public beyond the JUCE overrides: what the host-side programs and the
    // editor tests drive or inspect; the rest is private.
    explicit TovoEditor (TovoProcessor&);
    ~TovoEditor() override;

    // The processor's editor maker (TovoProcessor::EditorMaker).
    static juce::AudioProcessorEditor* create (TovoProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void setScale (int percent);
    void paintSurface (juce::Graphics&);
    juce::String hintText() const;

    void draw (juce::Graphics&, const juce::String& name, float xOffset, float yOffset) const;
    void pointer (juce::Graphics&, const juce::String& name, float pivotX, float pivotY, float angle,
                  float xOffset, float yOffset) const;
    juce::Rectangle<int> needleBounds (std::size_t meter, float value) const;

    void editValue (Dial&);
    void updateAutoGain();

    // Meter read-out text for a value in dB.
    static juce::String meterText (std::size_t meter, float value);

    //==============================================================================
    // Presets: plain ".tovo" files in one per-user folder, listed afresh on
    // every use; failures come back as the message to show.
    juce::File presetFolder() const;
    juce::Array<juce::File> presetFiles() const;
    juce::String loadPreset (const juce::File&);
    void fileDialog (bool save);
    void showPresets (juce::Component& target);
    void presetStep (int delta);

    // Menus are shown asynchronously; their choices run on a later message
    // through these handlers, which do nothing once the editor is gone.
    juce::PopupMenu presetMenu (const juce::Array<juce::File>& files);
    std::function<void (int)> presetChoiceHandler (juce::Array<juce::File> files);
    void showMenu();
    juce::PopupMenu mainMenu();
    std::function<void (int)> menuChoiceHandler();

    Dial* findDial (const juce::String& id) const;
    Key* findKey (const juce::String& id) const;

    static constexpr juce::uint32 accentColour = tovoui::palette::accent;
    static constexpr juce::uint32 hotColour = 0xFFFF8B65;

    //==============================================================================
    // The tests inspect the members below through TovoEditorSeam
    // (tests/ui/editor_fixture.h), the one friend.
    friend struct TovoEditorSeam;

private:
    // Members in construction order: attachments go before the controls they
    // drive, and every component before the look-and-feel and the layers.
    Surface surface;
    // Hides AudioProcessorEditor::processor on purpose: the same object, typed.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wshadow-field") TovoProcessor& processor; JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    vantrel::context::LookAndFeel lookAndFeel;
    juce::SharedResourcePointer<tovoui::DecodedSkin> skin;
    const std::map<juce::String, Layer>& layers = skin->layers;
    // In the order of the layout's tables; reached through findDial and findKey.
    std::vector<std::unique_ptr<Dial>> dials;
    std::vector<std::unique_ptr<Key>> keys;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    vantrel::context::InlineValueEditor valueEditor;
    vantrel::context::FileOverlay fileOverlay;
    vantrel::context::InfoOverlay infoOverlay;
    juce::String editingParameterId;
    std::array<float, 3> shownLevel { -60.0f, 0.0f, -60.0f };
    std::array<float, 3> smoothedLevel { -60.0f, 0.0f, -60.0f };
    juce::String captionCache;
    juce::String hintCache;
    bool autoGainOn = false;
    int scalePercent = 75;

    // A parameter's value in its own units, 0 for an unknown ID.
    float rawParameter (const char* id) const;
    // Where a step starts: the position (0 for Init) the arrows go on from.
    int stepOrigin (const juce::Array<juce::File>& files, int delta) const;
    void presetChosen (const juce::Array<juce::File>& files, int result);
    void menuChosen (int result);
    juce::PopupMenu::Options menuOptions (juce::Component& target);
    // Lays the info overlay over the whole panel with CLOSE focused.
    void showInfo (const juce::String& title, const juce::String& body);
    void focusCloseButton (int triesLeft);
    static constexpr float degreesToRadians = 0.017453292f;
    static constexpr juce::uint32 disabledTextColour = 0xFF969282;

    // Makes a file just loaded or saved the current preset.
    void makeCurrent (const juce::File&);

    // What the arrows remember between presses: the file loaded or saved in
    // this editor, and the file the last press failed on, with the press's
    // direction and the preset it started from.
    struct StepMemory
    {
        juce::File loaded;
        juce::File failed;
        int failedDirection = 0;
        juce::String failedFrom;
    };
    StepMemory steps;

    void createControls();
    void updateMeters();
    void paintMeters (juce::Graphics&);
    void drawPlate (juce::Graphics&);


    // The plate as last resampled for the screen, and the pixel scale it was
    // made for: metering ticks then copy plate pixels instead of resampling
    // the 2400 x 1704 image under every needle.
    juce::Image plateCache;
    float plateCacheScale = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovoEditor)
};
