// End to end: loads the built Tovo.vst3 through JUCE's VST3 hosting, opens
// its editor in a top-level window and drives it with real X input events
// (xdotool): a size key, a dial drag, a typed value and the Auto Gain key;
// then saves a preset through the file overlay, steps with the arrows, loads
// it back, and opens and closes the help panel. Saves screenshots of the
// editor, the save overlay and the help panel at 100 % with ImageMagick.
//
// Usage: tovo_editor_e2e <path to Tovo.vst3> <screenshot.png>
// Needs an X display; run_editor_e2e.sh provides a virtual one if needed.

#include "BareDisplay.h"
#include "HostSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace
{

// Runs a command to completion and returns its output.
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return "(could not start " + command[0] + ")";
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

// Feeds the plug-in a steady tone from its own thread, as a host's audio
// thread would, so that the meters have something to show.
class AudioFeed : public juce::Thread
{
public:
    explicit AudioFeed (juce::AudioPluginInstance& p) : juce::Thread ("audio"), plugin (p) {}

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! threadShouldExit())
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto s = (float) (0.5 * std::sin (phase));
                phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            plugin.processBlock (buffer, midi);
            wait (10);
        }
    }

private:
    juce::AudioPluginInstance& plugin;
};

class Driver : private juce::Timer
{
public:
    Driver (juce::AudioPluginInstance& p, juce::File shot) : plugin (p), screenshot (std::move (shot))
    {
        editor.reset (plugin.createEditorIfNeeded());
        if (editor == nullptr)
        {
            fail ("the plug-in created no editor");
            juce::MessageManager::callAsync ([this] { finish (1); });
            return;
        }

        window = std::make_unique<juce::DocumentWindow> ("Tovo", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);

        feed = std::make_unique<AudioFeed> (plugin);
        feed->startThread();

        steps = {
            { 1000, [this] { return opened(); } },
            { 500, [this] { return clickAt (1026.0f, 59.0f); } },       // size 100
            { 300, [this] { return checkSize(); } },
            { 500, [this] { return dragPeakReduction(); } },
            { 300, [this] { return checkPeakReduction(); } },
            { 300, [this] { return doubleClickAt (505.0f, 510.0f); } },  // Input read-out
            { 600, [this] { return typeInputValue(); } },
            { 300, [this] { return checkInput(); } },
            { 300, [this] { return clickAt (600.0f, 719.0f); } },        // AUTO GAIN
            { 300, [this] { return checkAutoGain(); } },
            { 1500, [this] { return takeScreenshot(); } },
            { 300, [this] { return clickAt (722.0f, 58.0f); } },          // SAVE
            { 600, [this] { return typePresetName(); } },
            { 600, [this] { return shoot (sibling ("save")); } },
            { 100, [this] { return press ("Return"); } },
            { 300, [this] { return checkSaved(); } },
            { 300, [this] { return clickAt (640.0f, 57.0f); } },          // next: Init
            { 300, [this] { return checkInit(); } },
            { 300, [this] { return clickAt (328.0f, 57.0f); } },          // previous: the saved preset
            { 300, [this] { return checkSavedValues(); } },
            { 300, [this] { return clickAt (640.0f, 57.0f); } },
            { 300, [this] { return checkInit(); } },
            { 300, [this] { return clickAt (806.0f, 58.0f); } },          // LOAD
            { 600, [this] { return doubleClickAt (450.0f, 262.0f); } },   // first row of the list
            { 300, [this] { return checkSavedValues(); } },
            { 300, [this] { return clickAt (890.0f, 58.0f); } },          // MENU
            { 600, [this] { return press ("Down Down Return"); } },       // Help / About
            { 800, [this] { return checkHelpShown(); } },
            { 100, [this] { return press ("Escape"); } },
            { 600, [this] { return checkHelpClosed(); } },
        };
        startTimer (steps.front().delayMs);
    }

    ~Driver() override
    {
        stopTimer();
        if (feed != nullptr)
            feed->stopThread (2000);
        if (window != nullptr)
            window->clearContentComponent();
        editor.reset();
        window.reset();
    }

    int result = 1;

private:
    struct Step
    {
        int delayMs;
        std::function<bool()> action;
    };

    void timerCallback() override
    {
        stopTimer();
        retry = false;
        const bool ok = steps[next].action();
        if (retry)
        {
            ++attempts;
            startTimer (100);
            return;
        }
        attempts = 0;
        if (! ok)
        {
            finish (1);
            return;
        }
        if (++next == steps.size())
        {
            finish (0);
            return;
        }
        startTimer (steps[next].delayMs);
    }

    void finish (int code)
    {
        result = code;
        std::cout << (code == 0 ? "PASS" : "FAIL") << std::endl;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    bool fail (const juce::String& why)
    {
        std::cout << "FAIL: " << why << std::endl;
        return false;
    }

    // A check that does not hold yet is tried again for a few seconds: the
    // plug-in reads its events on the host's message loop, in its own time.
    bool notYet (const juce::String& why)
    {
        if (attempts < 50)
        {
            retry = true;
            return true;
        }
        return fail (why);
    }

    juce::AudioProcessorParameter* parameter (const juce::String& name) const
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (80) == name)
                return p;
        return nullptr;
    }

    float value (const juce::String& name) const
    {
        auto* p = parameter (name);
        return p != nullptr ? p->getValue() : -1.0f;
    }

    // A point of the panel, in layout units, on the screen at the current size.
    juce::Point<int> screenPoint (float x, float y) const
    {
        const float scale = (float) editor->getWidth() / 1200.0f;
        const auto origin = editor->getScreenPosition();
        return { origin.x + juce::roundToInt (x * scale), origin.y + juce::roundToInt (y * scale) };
    }

    juce::String windowId() const
    {
        return juce::String ((juce::pointer_sized_uint) window->getPeer()->getNativeHandle());
    }

    // The top-level window's size as the X server reports it.
    juce::Point<int> xWindowSize() const
    {
        const auto info = run ({ "xwininfo", "-id", windowId() });
        int w = 0, h = 0;
        for (auto line : juce::StringArray::fromLines (info))
        {
            line = line.trim();
            if (line.startsWith ("Width:"))
                w = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            if (line.startsWith ("Height:"))
                h = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
        }
        return { w, h };
    }

    void xdotool (juce::StringArray args) const
    {
        args.insert (0, "xdotool");
        run (args);
    }

    static juce::String str (int v) { return juce::String (v); }

    //==============================================================================
    bool opened()
    {
        if (editor->getWidth() != 900 || editor->getHeight() != 639 || window->getPeer() == nullptr)
            return notYet ("a new instance should open at 75 % (900 x 639)");
        std::cout << "editor " << editor->getWidth() << " x " << editor->getHeight() << std::endl;
        return true;
    }

    bool checkSize()
    {
        const auto size = xWindowSize();
        if (size != juce::Point<int> (1200, 852))
            return notYet ("the window should be 1200 x 852, not " + size.toString());
        std::cout << "window after the 100 % key: " << size.x << " x " << size.y << std::endl;
        peakBefore = value ("Peak Reduction");
        return true;
    }

    bool dragPeakReduction()
    {
        const auto from = screenPoint (240.0f, 518.0f);
        juce::StringArray args { "mousemove", str (from.x), str (from.y), "mousedown", "1" };
        for (int dy = 10; dy <= 80; dy += 10)
            args.addArray ({ "sleep", "0.02", "mousemove", str (from.x), str (from.y - dy) });
        args.addArray ({ "sleep", "0.02", "mouseup", "1" });
        xdotool (args);
        return true;
    }

    bool checkPeakReduction()
    {
        const float after = value ("Peak Reduction");
        if (! (after > peakBefore + 0.2f))
            return notYet ("dragging the Peak Reduction dial upwards should raise it by about 80/220, not "
                           + juce::String (peakBefore) + " -> " + juce::String (after));
        std::cout << "Peak Reduction " << peakBefore << " -> " << after << " (normalised)" << std::endl;
        return true;
    }

    // Named keys, not "type": the events are read only after this returns, and
    // "type" may borrow and restore spare keycodes in the meantime.
    bool typeInputValue()
    {
        xdotool ({ "key", "--delay", "30", "minus", "6", "period", "5", "Return" });
        return true;
    }

    bool checkInput()
    {
        const float expected = (-6.5f + 18.0f) / 36.0f;
        const float got = value ("Input");
        if (std::abs (got - expected) > 1e-3f)
            return notYet ("typing -6.5 into the Input read-out should set -6.5 dB (normalised "
                           + juce::String (expected) + "), not " + juce::String (got));
        std::cout << "Input " << got << " (normalised, -6.5 dB)" << std::endl;
        return true;
    }

    bool checkAutoGain()
    {
        const float got = value ("Auto Gain");
        if (got < 0.5f)
            return notYet ("clicking the Auto Gain key should switch it on");
        std::cout << "Auto Gain " << got << std::endl;
        return true;
    }

    bool takeScreenshot()
    {
        // Park the pointer outside the panel first.
        xdotool ({ "mousemove", "1500", "1000" });
        screenshot.deleteFile();
        run ({ "import", "-window", windowId(), screenshot.getFullPathName() });
        std::cout << "screenshot " << screenshot.getFullPathName() << std::endl;
        if (! screenshot.existsAsFile())
            return fail ("import wrote no screenshot");
        return true;
    }

    //==============================================================================
    bool clickAt (float x, float y)
    {
        const auto p = screenPoint (x, y);
        xdotool ({ "mousemove", str (p.x), str (p.y), "click", "1" });
        return true;
    }

    bool doubleClickAt (float x, float y)
    {
        const auto p = screenPoint (x, y);
        xdotool ({ "mousemove", str (p.x), str (p.y), "click", "--repeat", "2", "--delay", "60", "1" });
        return true;
    }

    bool press (const juce::String& keys)
    {
        juce::StringArray args { "key", "--delay", "40" };
        args.addTokens (keys, " ", "");
        xdotool (args);
        return true;
    }

    bool typePresetName() { return press ("shift+b r i g h t"); }

    juce::File sibling (const juce::String& suffix) const
    {
        return screenshot.getSiblingFile (screenshot.getFileNameWithoutExtension() + "-" + suffix + screenshot.getFileExtension());
    }

    bool shoot (const juce::File& file)
    {
        xdotool ({ "mousemove", "1500", "1000" });
        file.deleteFile();
        run ({ "import", "-window", windowId(), file.getFullPathName() });
        if (! file.existsAsFile())
            return fail ("import wrote no screenshot " + file.getFullPathName());
        std::cout << "screenshot " << file.getFullPathName() << std::endl;
        return true;
    }

    static juce::File presetFile()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support/Vantrel Audio/Tovo/Presets/Bright.tovo");
    }

    bool checkSaved()
    {
        if (! presetFile().existsAsFile())
            return notYet ("typing a name and Return in the save overlay should write " + presetFile().getFullPathName());
        std::cout << "saved " << presetFile().getFullPathName() << " (" << presetFile().getSize() << " bytes)" << std::endl;
        return true;
    }

    bool checkInit()
    {
        if (std::abs (value ("Input") - 0.5f) > 1e-4f || value ("Auto Gain") > 0.5f)
            return notYet ("stepping to Init should reset Input to 0 dB and Auto Gain to off");
        std::cout << "stepped to Init" << std::endl;
        return true;
    }

    bool checkSavedValues()
    {
        const float expected = (-6.5f + 18.0f) / 36.0f;
        if (std::abs (value ("Input") - expected) > 1e-3f || value ("Auto Gain") < 0.5f)
            return notYet ("the saved preset should bring back Input -6.5 dB and Auto Gain on");
        std::cout << "preset Bright is back" << std::endl;
        return true;
    }

    // Brightness of a panel point in a screenshot of the window at 100 %.
    float brightnessAt (const juce::File& file, int x, int y) const
    {
        const auto image = juce::ImageFileFormat::loadFrom (file);
        if (! image.isValid())
            return -1.0f;
        const auto offset = editor->getScreenPosition() - window->getScreenPosition();
        return image.getPixelAt (x + offset.x, y + offset.y).getBrightness();
    }

    // The help panel dims the whole plate; a plain plate point tells.
    static constexpr int plateX = 40, plateY = 140;

    bool checkHelpShown()
    {
        const auto file = sibling ("help");
        if (! shoot (file))
            return false;
        const float lit = brightnessAt (screenshot, plateX, plateY);
        const float dimmed = brightnessAt (file, plateX, plateY);
        if (! (dimmed < lit * 0.6f))
            return notYet ("the help panel should dim the panel (brightness " + juce::String (lit) + " -> "
                           + juce::String (dimmed) + ")");
        return true;
    }

    bool checkHelpClosed()
    {
        const auto file = sibling ("closed");
        if (! shoot (file))
            return false;
        const float lit = brightnessAt (screenshot, plateX, plateY);
        const float now = brightnessAt (file, plateX, plateY);
        file.deleteFile();
        if (std::abs (now - lit) > 0.05f)
            return notYet ("Escape should close the help panel");
        std::cout << "help panel closed with Escape" << std::endl;
        return true;
    }

    juce::AudioPluginInstance& plugin;
    juce::File screenshot;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<AudioFeed> feed;
    std::vector<Step> steps;
    size_t next = 0;
    int attempts = 0;
    bool retry = false;
    float peakBefore = 0.0f;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: tovo_editor_e2e <Tovo.vst3> <screenshot.png>" << std::endl;
        return 2;
    }
    if (! tovodisplay::bareDisplayReady)
    {
        std::cerr << "no X display" << std::endl;
        return 2;
    }

    // Presets go to a private home, never to the real user's folder.
    const auto home = juce::File::createTempFile ("tovo-e2e-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File screenshot (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    juce::String error;
    auto plugin = tovohost::load (bundle, 48000.0, 480, error);
    if (plugin == nullptr)
    {
        std::cout << "FAIL: " << error << std::endl;
        return 1;
    }

    int result = 1;
    {
        Driver driver (*plugin, screenshot);
        juce::MessageManager::getInstance()->runDispatchLoop();
        result = driver.result;
    }
    plugin.reset();
    home.deleteRecursively();
    return result;
}
