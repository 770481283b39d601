// The kit's file browser and information panel, over real folders.

#include "FileOverlay.h"
#include "InfoOverlay.h"
#include "LookAndFeel.h"
#include "foreign_text.h"

#include <gtest/gtest.h>

using vantrel::context::FileOverlay;
using vantrel::context::InfoOverlay;

namespace
{
// Plain Escape with no modifiers; the Shift+Escape case is built separately below.
const juce::KeyPress escape (juce::KeyPress::escapeKey);

// Delivers a key the way a window does: to the component, then up through
// its parents until one uses it.
bool deliverKey (juce::Component& target, const juce::KeyPress& key)
{
    // Components that are not showing are skipped, so a hidden overlay never consumes a key that
    // passes through it.
    for (auto* c = &target; c != nullptr; c = c->getParentComponent())
        if (c->isShowing() && c->keyPressed (key))
            return true;
    return false;
}

// Builds a two-click event on c at time now, with no position, modifiers or drag; the overlay's
// double-click handler receives it as though the user had clicked twice.
juce::MouseEvent doubleClickOn (juce::Component& c)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, {}, now, 2, false };
}

juce::StringArray namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    return names;
}

// An editor stand-in: a window holding a 1200 x 852 surface scaled to 75 %.
struct Panel
{
    Panel()
    {
        lookAndFeel = std::make_unique<vantrel::context::LookAndFeel> (juce::Colour (0xffffd59b));
        window.setSize (900, 639);
        window.addAndMakeVisible (surface);
        surface.setBounds (0, 0, 1200, 852);
        surface.setTransform (juce::AffineTransform::scale (0.75f));
        // The look and feel is set on the window, so the surface and any overlay added under it
        // inherit it.
        window.setLookAndFeel (lookAndFeel.get());
        window.addToDesktop (0);
        window.setVisible (true);
    }

    // The look and feel is detached before the lookAndFeel member is destroyed, so the window is
    // never left pointing at a deleted object.
    ~Panel() { window.setLookAndFeel (nullptr); }

    std::unique_ptr<vantrel::context::LookAndFeel> lookAndFeel;
    juce::Component window, surface;
};

class FileOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random hex suffix gives each test its own folder under temp, so runs never see each
        // other's files.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("tovo-overlay-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (root.createDirectory());
        // The folder names mix case and numbers to exercise natural, case-blind ordering: Take 2 <
        // take 3 < Take 10.
        for (auto name : { "Take 2", "take 3", "Take 10", "z", "empty" })
            root.getChildFile (name).createDirectory();
        // notes.txt must be filtered out by the *.tovo pattern, UPPER.TOVO must still match it,
        // and .hidden.tovo checks that dot-files are listed.
        for (auto name : { "a.tovo", "B10.tovo", "b2.tovo", "Bright.tovo", "UPPER.TOVO", "notes.txt", ".hidden.tovo" })
            root.getChildFile (name).replaceWithText ("x");
        root.getChildFile ("Take 2").getChildFile ("inner.tovo").replaceWithText ("x");
    }

    void TearDown() override
    {
        overlay.reset();
        root.deleteRecursively();
    }

    // One overlay instance is reused, so a test that calls open more than once reopens the same
    // component that it already holds a reference to. The callback records every file that is
    // offered, and its return value comes from answer: an empty answer lets the overlay close,
    // while text is shown as a refusal.
    FileOverlay& open (bool save, juce::File folder)
    {
        if (overlay == nullptr)
            overlay = std::make_unique<FileOverlay>();
        overlay->open (panel.surface, save ? "TOVO / SAVE PRESET" : "TOVO / LOAD PRESET", folder, "*.tovo", save,
                       [this] (const juce::File& f)
                       {
                           committed.add (f);
                           return answer;
                       });
        return *overlay;
    }

    // The text is set with a change notification, then the message loop runs for 20 ms so that any
    // notifications that setText posted reach the overlay before the next check.
    void type (const juce::String& text)
    {
        overlay->name().setText (text, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    Panel panel;
    juce::File root;
    std::unique_ptr<FileOverlay> overlay;
    juce::Array<juce::File> committed;
    juce::String answer;
};
} // namespace

TEST_F (FileOverlayTest, ListsFoldersFirstThenMatchingFilesInNaturalCaseBlindOrder)
{
    auto& o = open (false, root);

    // Folders come first and files after, each group in natural, case-blind order: b2 before B10
    // before Bright, and .hidden.tovo first because its name starts with a dot.
    EXPECT_EQ (namesOf (o.listedEntries()),
               juce::StringArray ({ "empty", "Take 2", "take 3", "Take 10", "z",
                                    ".hidden.tovo", "a.tovo", "b2.tovo", "B10.tovo", "Bright.tovo", "UPPER.TOVO" }));
    EXPECT_EQ (o.folderPath().getText(), root.getFullPathName());
    EXPECT_EQ (o.status().getText(), "Double-click a folder to open it, or paste a full file path below.");

    // Laid exactly over the host, at the host's scale, inside the host's parent.
    EXPECT_EQ (o.getParentComponent(), &panel.window);
    // The bounds are in the host's 1200 x 852 coordinates, and the copied transform scales them to
    // the window's 900 x 639.
    EXPECT_EQ (o.getBounds(), juce::Rectangle<int> (0, 0, 1200, 852));
    EXPECT_EQ (o.getTransform(), panel.surface.getTransform());
    EXPECT_TRUE (o.isVisible());
    EXPECT_EQ (o.commit().getButtonText(), "LOAD");
    EXPECT_EQ (o.getComponentID(), "contextFiles");
    EXPECT_EQ (o.name().getComponentID(), "contextFileName");
}

TEST_F (FileOverlayTest, EmptyMissingAndDefaultFolders)
{
    auto& o = open (false, root.getChildFile ("empty"));
    EXPECT_TRUE (o.listedEntries().isEmpty());
    EXPECT_EQ (o.status().getText(), "No matching files in this folder. Paste a file path or use UP to browse.");

    const auto missing = root.getChildFile ("missing").getChildFile ("deeper");
    // Reopening with a missing folder on the same overlay must show the empty-folder message
    // without creating anything.
    open (false, missing);
    EXPECT_FALSE (missing.exists()) << "loading never creates folders";
    EXPECT_EQ (o.status().getText(), "No matching files in this folder. Paste a file path or use UP to browse.");

    open (true, missing);
    EXPECT_TRUE (missing.isDirectory()) << "saving creates the starting folder";

    // A default-constructed File makes the overlay start in the user's documents folder.
    open (false, juce::File());
    EXPECT_EQ (o.currentFolder(), juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

TEST_F (FileOverlayTest, NavigatesByDoubleClickUpTypedNamesAndDotDot)
{
    auto& o = open (false, root);
    auto doubleClick = [&] (const juce::String& name)
    {
        const int row = namesOf (o.listedEntries()).indexOf (name);
        ASSERT_GE (row, 0) << name;
        // The row is looked up by name each time, because the listing changes after every
        // navigation.
        o.listBoxItemDoubleClicked (row, doubleClickOn (o.list()));
    };

    doubleClick ("Take 2");
    EXPECT_EQ (o.currentFolder(), root.getChildFile ("Take 2"));
    EXPECT_EQ (namesOf (o.listedEntries()), juce::StringArray ({ "inner.tovo" }));

    o.up().onClick();
    EXPECT_EQ (o.currentFolder(), root);

    // A typed name that matches a folder navigates into it, and ".." goes up, so neither one
    // reaches the commit callback.
    type ("take 3");
    o.perform();
    EXPECT_EQ (o.currentFolder(), root.getChildFile ("take 3")) << "a typed folder opens instead of committing";
    type ("..");
    o.perform();
    EXPECT_EQ (o.currentFolder(), root);
    EXPECT_TRUE (committed.isEmpty());

    // The filesystem root has no parent, so UP must leave the current folder unchanged.
    open (false, juce::File ("/"));
    o.up().onClick();
    EXPECT_EQ (o.currentFolder(), juce::File ("/")) << "UP at the root stays there";
}

TEST_F (FileOverlayTest, SavingAppliesTheExtensionRule)
{
    // Any typed extension is replaced with .tovo, compared without case. Everything after the last
    // dot counts as an extension, so "Vocal 1.5" loses ".5". Surrounding spaces and quotes are
    // stripped.
    const struct { const char* typed; const char* saved; } cases[] = {
        { "Shiny", "Shiny.tovo" },       { "Shiny.TOVO", "Shiny.tovo" }, { "Shiny.final", "Shiny.tovo" },
        { "Vocal 1.5", "Vocal 1.tovo" }, { "  \"Quoted\"  ", "Quoted.tovo" },
    };
    for (const auto& c : cases)
    {
        committed.clear();
        // Each case reopens in save mode, because an accepted save hides the overlay.
        auto& o = open (true, root.getChildFile ("empty"));
        type (c.typed);
        o.perform();
        ASSERT_EQ (committed.size(), 1) << c.typed;
        EXPECT_EQ (committed[0], root.getChildFile ("empty").getChildFile (c.saved)) << c.typed;
        EXPECT_FALSE (o.isVisible()) << "an empty answer closes the overlay";
    }
}

TEST_F (FileOverlayTest, SavingANameWithASlashSaysWhy)
{
    auto& o = open (true, root);
    // AC is not a folder under root, so the slash cannot be read as a path and the name is refused
    // with a message.
    type ("AC/DC");
    o.perform();
    EXPECT_TRUE (committed.isEmpty());
    EXPECT_TRUE (o.isVisible());
    EXPECT_EQ (o.status().getText(), "A name cannot contain \"/\".");

    // A path into a folder that exists is still a path.
    type ("Take 2/Inner");
    o.perform();
    ASSERT_EQ (committed.size(), 1);
    EXPECT_EQ (committed[0], root.getChildFile ("Take 2").getChildFile ("Inner.tovo"));
}

TEST_F (FileOverlayTest, NamesThePanelFontCannotShowUseAFallback)
{
    auto& o = open (false, root);
    const auto rowWidth = o.list().getWidth();
    // The helper's callback draws one word per call, either as a list row or as the name field, at
    // the real row and field sizes.
    EXPECT_TRUE (foreigntext::drawsEveryWordDistinctly (rowWidth, 36, [this, &o] (juce::Graphics& g, const juce::String& word)
    {
        const auto file = root.getChildFile (word + ".tovo");
        // A file is created for each word so that the word appears as a real listed row. The list
        // is refreshed, and the file is removed afterwards so that the listing stays as SetUp left
        // it.
        file.replaceWithText ("x");
        o.refresh();
        o.paintListBoxItem (namesOf (o.listedEntries()).indexOf (file.getFileName()), g, o.list().getWidth(), 36, false);
        file.deleteFile();
    }));

    EXPECT_TRUE (foreigntext::drawsEveryWordDistinctly (o.name().getWidth(), o.name().getHeight(),
                                                        [this, &o] (juce::Graphics& g, const juce::String& word)
    {
        type (word);
        o.name().paintEntireComponent (g, false);
    }));
}

TEST_F (FileOverlayTest, OverwriteIsAskedOnceAndDisarmedByAnyChange)
{
    auto& o = open (true, root);
    // Bright.tovo exists, so the first perform only arms the overwrite and commits nothing.
    type ("Bright");
    o.perform();
    EXPECT_TRUE (committed.isEmpty());
    EXPECT_TRUE (o.isOverwriteArmed());
    EXPECT_EQ (o.commit().getButtonText(), "OVERWRITE");
    EXPECT_EQ (o.status().getText(), "This file already exists. Click OVERWRITE to replace it.");

    type ("Brighter");
    EXPECT_FALSE (o.isOverwriteArmed());
    EXPECT_EQ (o.commit().getButtonText(), "SAVE PRESET");

    // Arms again, then the refresh must clear it. The two performs that follow are arm then
    // commit, so exactly one file is committed.
    type ("Bright");
    o.perform();
    o.refresh();
    EXPECT_FALSE (o.isOverwriteArmed()) << "relisting disarms";

    o.perform();
    o.perform();
    ASSERT_EQ (committed.size(), 1);
    EXPECT_EQ (committed[0], root.getChildFile ("Bright.tovo"));
}

TEST_F (FileOverlayTest, LoadingChecksTheFileAndKeepsTheCallbacksMessage)
{
    auto& o = open (false, root);
    // With the name empty and no row selected there is nothing to load, and the overlay asks for a
    // name.
    o.perform();
    EXPECT_EQ (o.status().getText(), "Enter a name or select a file first.");

    type ("nothing here.tovo");
    o.perform();
    EXPECT_EQ (o.status().getText(), "File not found. Select a file or check the path.");
    EXPECT_TRUE (committed.isEmpty());

    // Selecting a file row fills in its name; an absolute quoted path works too.
    o.list().selectRow (namesOf (o.listedEntries()).indexOf ("b2.tovo"));
    EXPECT_EQ (o.name().getText(), "b2.tovo");

    answer = "This is not a valid Tovo preset.";
    // Single quotes around an absolute path are removed, and the path is used as given rather than
    // relative to the folder.
    type ("'" + root.getChildFile ("a.tovo").getFullPathName() + "'");
    o.perform();
    ASSERT_EQ (committed.size(), 1);
    EXPECT_EQ (committed[0], root.getChildFile ("a.tovo"));
    // A non-empty answer from the callback is shown as the status and keeps the overlay open in
    // the same folder.
    EXPECT_TRUE (o.isVisible()) << "a refusal keeps the overlay open";
    EXPECT_EQ (o.status().getText(), answer);
    EXPECT_EQ (o.currentFolder(), root);
}

TEST_F (FileOverlayTest, EscapeClosesExceptWhileTyping)
{
    auto& o = open (false, root);
    // The name field consumes Escape itself, so Escape does not close the overlay while the user
    // is typing.
    EXPECT_TRUE (deliverKey (o.name(), escape));
    EXPECT_TRUE (o.isVisible()) << "the name field swallows Escape";

    // The list does not consume Escape, so it reaches the overlay through the parent chain, and
    // the overlay hides itself.
    EXPECT_TRUE (deliverKey (o.list(), escape));
    EXPECT_FALSE (o.isVisible());

    open (false, root);
    // Escape with Shift is not consumed by anything on the way up, and the overlay stays open.
    EXPECT_FALSE (deliverKey (o, juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (o.isVisible());
}

TEST (InfoOverlay, CoversTheSurfaceAndClosesWithEscapeOrReturn)
{
    Panel panel;
    InfoOverlay info;
    EXPECT_FALSE (info.isVisible());

    info.title = "TOVO / PRESET";
    info.body = "This is not a valid Tovo preset.";
    panel.window.addAndMakeVisible (info);
    info.setBounds (panel.surface.getLocalBounds());
    info.setTransform (panel.surface.getTransform());
    // The button's bounds are in the unscaled 1200 x 852 coordinates of the overlay.
    EXPECT_EQ (info.closeButton.getBounds(), juce::Rectangle<int> (744, 630, 144, 56));

    EXPECT_FALSE (deliverKey (info.closeButton, juce::KeyPress ('a'))) << "other keys go on to the parents";
    EXPECT_TRUE (info.isVisible());
    EXPECT_TRUE (deliverKey (info.closeButton, escape));
    EXPECT_FALSE (info.isVisible());
    EXPECT_EQ (info.title, "TOVO / PRESET") << "texts stay for the next showing";

    info.setVisible (true);
    // The click is delivered through the message loop, so the loop is run before the overlay is
    // checked for being hidden.
    info.closeButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (info.isVisible());

    // The backdrop swallows clicks: nothing beneath is reachable.
    info.setVisible (true);
    // The window point (10, 10) lies over the overlay's backdrop, and the backdrop claims the hit,
    // so no component beneath it can receive clicks.
    EXPECT_EQ (panel.window.getComponentAt (juce::Point<int> (10, 10)), &info);
    panel.window.removeChildComponent (&info);
}

namespace
{
// An information panel over the stand-in editor, 1200 x 852, in the kit's look.
struct InfoOnPanel
{
    InfoOnPanel()
    {
        // The info panel is never added to the window; it borrows the panel's look and feel only
        // so that it paints in the kit's style.
        info.setLookAndFeel (panel.lookAndFeel.get());
        info.setBounds (0, 0, 1200, 852);
    }
    // Cleared before the members are destroyed, so that info never holds the look and feel that
    // panel owns while it is torn down.
    ~InfoOnPanel() { info.setLookAndFeel (nullptr); }

    Panel panel;
    InfoOverlay info;
};
} // namespace

TEST (InfoOverlay, PaintsItsPanelOverADimmedBackdrop)
{
    InfoOnPanel onPanel;
    auto& info = onPanel.info;
    info.title = "TOVO / OPTICAL LEVELER";
    info.body = "Body text";

    // A transparent 1200 x 852 image that matches the overlay's own bounds, so pixel coordinates
    // equal component coordinates.
    juce::Image image (juce::Image::ARGB, 1200, 852, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        info.paintEntireComponent (g, false);
    }
    // Backdrop: white under black at 55 % opacity; panel: dark navy.
    EXPECT_NEAR (image.getPixelAt (100, 100).getRed(), 115, 3);
    // (600, 500) lies inside the central panel, away from the backdrop.
    EXPECT_LT (image.getPixelAt (600, 500).getBrightness(), 0.2f);
}

// A message may name a preset file in any script.
TEST (InfoOverlay, MessagesThePanelFontCannotShowUseAFallback)
{
    InfoOnPanel onPanel;
    auto& info = onPanel.info;
    info.title = "TOVO / PRESET";
    // The region of the component where the body text is drawn, in 1200 x 852 coordinates.
    const juce::Rectangle<int> bodyArea { 312, 246, 576, 40 };
    EXPECT_TRUE (foreigntext::drawsEveryWordDistinctly (bodyArea.getWidth(), bodyArea.getHeight(),
                                                        [&info, bodyArea] (juce::Graphics& g, const juce::String& word)
    {
        info.body = "Could not read the file \"" + word + ".tovo\".";
        // Shifting by -(312, 246) puts the body's area at the origin of the helper's 576 x 40
        // canvas.
        g.addTransform (juce::AffineTransform::translation (-bodyArea.getPosition().toFloat()));
        info.paintEntireComponent (g, false);
    }));
}
