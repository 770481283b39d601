// End to end: loads the built Tovo.vst3 through JUCE's VST3 hosting, opens
// its editor in a top-level window and drives it with real X input events
// (xdotool): a size key, a dial drag, a typed value and the Auto Gain key;
// then saves a preset through the file overlay, steps with the arrows, loads
// it back, and opens and closes the help panel. Each input is followed by a
// wait for what it must change (window size and mapping, keyboard focus,
// parameter values, pixels read back from the X server), with a time limit,
// so a loaded machine makes the test slower, never flaky. Saves screenshots
// of the editor, the save overlay and the help panel at 100 %.
//
// Pixels come from the server through XProbe, never from ImageMagick's
// import: import grabs the server, which stalls the plug-in's painting for
// the length of every capture.
//
// Usage: tovo_editor_e2e <path to Tovo.vst3> <screenshot.png>
// Needs an X display; run_editor_e2e.sh provides a virtual one if needed.

#include "BareDisplay.h"
#include "HostSupport.h"
#include "XProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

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
            { "a new instance should open at 75 % (900 x 639), mapped and painted",
              {}, [this] { return shows (900, 639); } },
            { "the 100 % key should make the window 1200 x 852",
              [this] { clickAt (1026.0f, 59.0f); }, [this] { return shows (1200, 852); } },
            { "dragging the Peak Reduction dial upwards should raise it by about 80/220",
              [this] { dragPeakReduction(); }, [this] { return value ("Peak Reduction") > peakBefore + 0.2f; } },
            { "a double click on the Input read-out should open a text field with the keyboard focus",
              [this] { doubleClickAt (505.0f, 510.0f); },
              [this] { return keysReachPlugin() && fieldOpen(); } },
            { "typing -6.5 into the Input read-out should set -6.5 dB",
              [this] { press ("minus 6 period 5 Return"); }, [this] { return near ("Input", typedInput); } },
            { "clicking the Auto Gain key should switch it on",
              [this] { clickAt (600.0f, 719.0f); }, [this] { return value ("Auto Gain") > 0.5f; } },
            { "the panel should settle for its screenshot",
              [this] { parkPointer(); reference = {}; }, [this] { return settled(); } },
            { "the SAVE key should open the save overlay with the keyboard focus",
              [this] { keepScreenshot (screenshot); clickAt (722.0f, 58.0f); },
              [this] { return keysReachPlugin() && dimmed (true); } },
            { "a typed name should show in the name field",
              [this] { reference = latest; press ("shift+b r i g h t"); },
              [this] { return changed ({ 326, 515, 60, 26 }, 0.08f); } },
            { "Return in the save overlay should write the preset and close the overlay",
              [this] { keepScreenshot (sibling ("save")); press ("Return"); },
              [this] { return presetFile().existsAsFile() && dimmed (false); } },
            { "the next arrow should step to Init (Input 0 dB, Auto Gain off)",
              [this] { clickAt (640.0f, 57.0f); }, [this] { return showsInit(); } },
            { "the previous arrow should bring back the saved preset (Input -6.5 dB, Auto Gain on)",
              [this] { clickAt (328.0f, 57.0f); }, [this] { return showsSaved(); } },
            { "the next arrow should step to Init again",
              [this] { clickAt (640.0f, 57.0f); }, [this] { return showsInit(); } },
            { "the LOAD key should open the load overlay listing the saved preset",
              [this] { clickAt (806.0f, 58.0f); }, [this] { return dimmed (true) && listsPreset(); } },
            { "a double click on the preset in the list should load it and close the overlay",
              [this] { doubleClickAt (450.0f, 262.0f); }, [this] { return showsSaved() && dimmed (false); } },
            { "the MENU key should open the menu with the keyboard focus",
              [this] { reference = capture(); clickAt (890.0f, 58.0f); },
              [this] { return keysReachPlugin() && changed ({ 852, 100, 76, 40 }, 0.3f); } },
            { "Help / About in the menu should show the help panel over a dimmed plate",
              [this] { press ("Down Down Return"); }, [this] { return dimmed (true); } },
            { "Escape should close the help panel",
              [this] { keepScreenshot (sibling ("help")); press ("Escape"); }, [this] { return dimmed (false); } },
        };
        startTimer (10);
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
    // One step: an input, and the condition on the window or the parameters
    // that shows it took effect. The condition is polled until a time limit,
    // so a loaded machine only makes the test slower, never wrong.
    struct Step
    {
        const char* expectation;
        std::function<void()> act;
        std::function<bool()> done;
    };

    static constexpr double limitMs = 15000.0;

    // -6.5 dB on the Input range of -18 to +18 dB, normalised.
    static constexpr float typedInput = (-6.5f + 18.0f) / 36.0f;

    void timerCallback() override
    {
        stopTimer();
        const auto now = juce::Time::getMillisecondCounterHiRes();
        auto& step = steps[next];
        if (! started)
        {
            started = true;
            stepStart = now;
            if (step.act)
                step.act();
        }
        else if (step.done())
        {
            std::cout << "ok: " << step.expectation << " (" << juce::roundToInt (now - stepStart) << " ms)" << std::endl;
            started = false;
            if (++next == steps.size())
                return finish (0);
        }
        else if (now - stepStart > limitMs)
        {
            fail (juce::String (step.expectation) + " (" + failureDetail + ")");
            return finish (1);
        }
        startTimer (started ? 50 : 10);
    }

    void finish (int code)
    {
        result = code;
        std::cout << (code == 0 ? "PASS" : "FAIL") << std::endl;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    void fail (const juce::String& why) { std::cout << "FAIL: " << why << std::endl; }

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

    bool near (const juce::String& name, float expected)
    {
        const float got = value (name);
        failureDetail = name + " is " + juce::String (got) + ", not " + juce::String (expected);
        return std::abs (got - expected) < 1e-3f;
    }

    bool showsInit() { return near ("Input", 0.5f) && near ("Auto Gain", 0.0f); }
    bool showsSaved() { return near ("Input", typedInput) && near ("Auto Gain", 1.0f); }

    float scale() const { return (float) editor->getWidth() / 1200.0f; }

    // A point of the panel, in layout units, on the screen at the current size.
    juce::Point<int> screenPoint (float x, float y) const
    {
        const auto origin = editor->getScreenPosition();
        return { origin.x + juce::roundToInt (x * scale()), origin.y + juce::roundToInt (y * scale()) };
    }

    static juce::String str (int v) { return juce::String (v); }
    static juce::String str (unsigned long v) { return juce::String ((juce::uint64) v); }

    unsigned long windowId() const { return (unsigned long) (juce::pointer_sized_uint) window->getPeer()->getNativeHandle(); }

    // The plug-in's own X window: the one embedded in the host's socket.
    unsigned long pluginWindow() const
    {
        std::function<juce::XEmbedComponent*(juce::Component&)> find = [&] (juce::Component& c) -> juce::XEmbedComponent*
        {
            if (auto* socket = dynamic_cast<juce::XEmbedComponent*> (&c))
                return socket;
            for (auto* child : c.getChildren())
                if (auto* socket = find (*child))
                    return socket;
            return nullptr;
        };
        auto* socket = find (*editor);
        return socket != nullptr ? xserver.firstChild (socket->getHostWindowID()) : 0;
    }

    // Keys typed now reach the plug-in: the X keyboard focus is on its window.
    bool keysReachPlugin()
    {
        const auto focus = xserver.focus(), own = pluginWindow();
        failureDetail = "the keyboard focus is on window " + str (focus) + ", the plug-in's is " + str (own);
        return own != 0 && focus == own;
    }

    //==============================================================================
    // The plug-in's window as the X server shows it.
    juce::Image capture()
    {
        const auto pixels = xserver.capture (pluginWindow());
        latest = {};
        if (pixels.argb.empty())
            return latest;
        latest = juce::Image (juce::Image::ARGB, pixels.width, pixels.height, false);
        const juce::Image::BitmapData data (latest, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < pixels.height; ++y)
            for (int x0 = 0; x0 < pixels.width; ++x0)
                data.setPixelColour (x0, y, juce::Colour (pixels.argb[(size_t) (y * pixels.width + x0)]));
        return latest;
    }

    // Keeps the latest capture, which showed what the step waited for.
    void keepScreenshot (const juce::File& file)
    {
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;
        if (latest.isValid() && out.openedOk() && png.writeImageToStream (latest, out))
            std::cout << "screenshot " << file.getFullPathName() << std::endl;
    }

    juce::Point<int> pixelOf (float px, float py) const
    {
        return { juce::roundToInt (px * scale()), juce::roundToInt (py * scale()) };
    }

    static float brightness (const juce::Image& image, juce::Point<int> p)
    {
        return image.isValid() && image.getBounds().contains (p) ? image.getPixelAt (p.x, p.y).getBrightness() : -1.0f;
    }

    // Counts the pixels of a panel rectangle that pass a test.
    int countPixels (const juce::Image& image, juce::Rectangle<float> area, std::function<bool (juce::Point<int>)> test) const
    {
        const auto a = pixelOf (area.getX(), area.getY()), b = pixelOf (area.getRight(), area.getBottom());
        int count = 0;
        for (int y = a.y; y < b.y; ++y)
            for (int x = a.x; x < b.x; ++x)
                if (image.isValid() && image.getBounds().contains (x, y) && test ({ x, y }))
                    ++count;
        return count;
    }

    static float areaOf (juce::Rectangle<float> r) { return r.getWidth() * r.getHeight(); }

    // Part of a panel rectangle looks different from the reference capture.
    bool changed (juce::Rectangle<float> area, float share)
    {
        const auto now = capture();
        const int differing = countPixels (now, area, [&] (juce::Point<int> p)
                                           { return std::abs (brightness (now, p) - brightness (reference, p)) > 0.1f; });
        const float seen = (float) differing / (areaOf (area) * scale() * scale());
        failureDetail = juce::String (seen * 100.0f, 1) + " % of the area changed";
        return seen >= share;
    }

    // A plain plate point: bright on the panel, dimmed under an overlay.
    static constexpr float plateX = 40.0f, plateY = 140.0f;

    bool dimmed (bool expected)
    {
        const float now = brightness (capture(), pixelOf (plateX, plateY));
        failureDetail = "plate brightness " + juce::String (now) + " against " + juce::String (litPlate) + " lit";
        return expected ? now >= 0 && now < litPlate * 0.6f : std::abs (now - litPlate) < 0.05f;
    }

    // The editor and both X windows have the size, are mapped, and the panel
    // is painted out to its far corner.
    bool shows (int width, int height)
    {
        const auto own = pluginWindow();
        const auto outer = window->getPeer() != nullptr ? xserver.state (windowId()) : tovoe2e::XProbe::State();
        const auto inner = xserver.state (own);
        failureDetail = "editor " + str (editor->getWidth()) + " x " + str (editor->getHeight()) + ", window "
                        + str (outer.width) + " x " + str (outer.height) + ", plug-in window " + str (inner.width) + " x "
                        + str (inner.height) + (inner.viewable ? "" : " (not mapped)");
        if (editor->getWidth() != width || editor->getHeight() != height || outer.width != width
            || outer.height != height || inner.width != width || inner.height != height || ! inner.viewable)
            return false;
        const auto image = capture();
        litPlate = brightness (image, pixelOf (plateX, plateY));
        const float corner = brightness (image, pixelOf (1150.0f, 800.0f));
        failureDetail = "the plate is not painted (brightness " + juce::String (litPlate) + " and " + juce::String (corner) + ")";
        return litPlate > 0.5f && corner > 0.5f;
    }

    // Two captures in a row that differ in no more than the moving needles
    // and read-outs.
    bool settled()
    {
        const auto before = reference;
        reference = capture();
        if (! before.isValid())
            return false;
        const int differing = countPixels (reference, { 0.0f, 0.0f, 1200.0f, 852.0f }, [&] (juce::Point<int> p)
                                           { return std::abs (brightness (reference, p) - brightness (before, p)) > 0.1f; });
        failureDetail = str (differing) + " pixels still change";
        if (differing > 1200 * 852 * scale() * scale() / 200)
            return false;
        litPlate = brightness (reference, pixelOf (plateX, plateY));
        return true;
    }

    bool listsPreset()
    {
        const auto image = capture();
        const int ink = countPixels (image, { 330.0f, 250.0f, 200.0f, 24.0f },
                                     [&] (juce::Point<int> p) { return brightness (image, p) > 0.4f; });
        failureDetail = "the first row of the list shows " + str (ink) + " bright pixels";
        return ink >= 20;
    }

    // The inline text field opens with its text selected, drawn in white;
    // the read-out itself never draws white.
    bool fieldOpen()
    {
        const auto image = capture();
        const int white = countPixels (image, { 451.0f, 495.0f, 108.0f, 30.0f }, [&] (juce::Point<int> p)
        {
            const auto c = image.getPixelAt (p.x, p.y);
            return juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) > 225;
        });
        failureDetail = "the read-out shows " + str (white) + " white pixels";
        return white >= 12;
    }

    //==============================================================================
    void xdotool (juce::StringArray args) const
    {
        args.insert (0, "xdotool");
        run (args);
    }

    void clickAt (float x, float y)
    {
        const auto p = screenPoint (x, y);
        xdotool ({ "mousemove", str (p.x), str (p.y), "click", "1" });
    }

    void doubleClickAt (float x, float y)
    {
        const auto p = screenPoint (x, y);
        xdotool ({ "mousemove", str (p.x), str (p.y), "click", "--repeat", "2", "--delay", "60", "1" });
    }

    void dragPeakReduction()
    {
        peakBefore = value ("Peak Reduction");
        const auto from = screenPoint (240.0f, 518.0f);
        juce::StringArray args { "mousemove", str (from.x), str (from.y), "mousedown", "1" };
        for (int dy = 10; dy <= 80; dy += 10)
            args.addArray ({ "sleep", "0.02", "mousemove", str (from.x), str (from.y - dy) });
        args.addArray ({ "sleep", "0.02", "mouseup", "1" });
        xdotool (args);
    }

    // Named keys, not "type": the events are read only after this returns, and
    // "type" may borrow and restore spare keycodes in the meantime.
    void press (const juce::String& keys)
    {
        juce::StringArray args { "key", "--delay", "40" };
        args.addTokens (keys, " ", "");
        xdotool (args);
    }

    void parkPointer() { xdotool ({ "mousemove", "1500", "1000" }); }

    juce::File sibling (const juce::String& suffix) const
    {
        return screenshot.getSiblingFile (screenshot.getFileNameWithoutExtension() + "-" + suffix + screenshot.getFileExtension());
    }

    static juce::File presetFile()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support/Vantrel Audio/Tovo/Presets/Bright.tovo");
    }

    tovoe2e::XProbe xserver;
    juce::AudioPluginInstance& plugin;
    juce::File screenshot;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<AudioFeed> feed;
    std::vector<Step> steps;
    size_t next = 0;
    bool started = false;
    double stepStart = 0.0;
    juce::String failureDetail { "the condition did not hold" };
    juce::Image latest, reference;
    float litPlate = 0.0f, peakBefore = 0.0f;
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
