// Preset files, the preset menu, previous/next stepping and the main menu,
// with real files in a private preset folder.

#include "editor_fixture.h"

#include <cstdlib>

using namespace editortest;

namespace
{
// Runs the message loop for 30 ms, long enough for the choices the editor posts to itself to be
// delivered; tests call a handler, check that nothing has happened yet, then pump.
void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

// Returns each item's text, with "---" for a separator, and appends the IDs when a list is given.
// Every call also checks that no item is disabled or ticked, so a menu test fails on either even
// when the texts match.
juce::StringArray itemsOf (const juce::PopupMenu& menu, juce::Array<int>* ids = nullptr)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.isSeparator ? "---" : item.text);
        if (ids != nullptr)
            ids->add (item.itemID);
        // Separators are exempt from the enabled check.
        EXPECT_TRUE (item.isSeparator || item.isEnabled) << item.text;
        EXPECT_FALSE (item.isTicked) << item.text;
    }
    return texts;
}

// Points HOME at a fresh directory for each test, so the editor's preset folder, which hangs off
// the home, lands in a place the test owns and deletes.
class PresetFixture : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The preset folder hangs off the user's home: point that at a
        // private place for the test, never at the real user's presets.
        config = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("tovo-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        // The directory name carries a random 64-bit hex suffix, so separate runs get separate
        // folders; it must be created before HOME is moved onto it.
        ASSERT_TRUE (config.createDirectory());
        // The old HOME is kept so TearDown can put it back; when there was none, TearDown unsets
        // the variable instead of leaving the test's path behind.
        if (const char* old = std::getenv ("HOME"))
            previousHome = old;
        setenv ("HOME", config.getFullPathName().toRawUTF8(), 1);

        // The base SetUp creates the processor and editor, so it must run after HOME has moved;
        // the assertion then proves the editor's folder lies inside the private home.
        EditorFixture::SetUp();
        folder = editor->presetFolder();
        ASSERT_TRUE (folder.isAChildOf (config));
    }

    void TearDown() override
    {
        // The editor and processor go first, while HOME still names the private place; only then
        // is HOME restored and the directory, with every preset written, removed.
        EditorFixture::TearDown();
        if (previousHome.isNotEmpty())
            setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            unsetenv ("HOME");
        config.deleteRecursively();
    }

    // A preset file whose Peak Reduction marks which one it is.
    juce::File writePreset (const juce::String& fileName, float reduction)
    {
        // A fresh processor with only Peak Reduction moved: the file differs from Init (reduction
        // 25) in that one value, so reading reduction after a load tells which file was loaded.
        TovoProcessor source;
        setReal (source, "reduction", reduction);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        // The folder does not exist until something is saved, so the first preset written creates
        // it.
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
        return file;
    }

    // Checks caption and reduction together, so a step that shows the right name but loads the
    // wrong file, or the reverse, still fails.
    void step (int delta, const juce::String& expectedCaption, float expectedReduction)
    {
        editor->presetStep (delta);
        EXPECT_EQ (processor->presetCaption(), expectedCaption) << "step " << delta;
        EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), expectedReduction) << "step " << delta;
    }

    // What a failed load could change: the caption, two parameters and the editor scale. Tests
    // take one before and compare after with ==.
    struct Snapshot
    {
        juce::String caption;
        float reduction, mix;
        int scale;
        bool operator== (const Snapshot& o) const
        {
            return caption == o.caption && reduction == o.reduction && mix == o.mix && scale == o.scale;
        }
    };

    Snapshot snapshot() const
    {
        return { processor->presetCaption(), getReal (*processor, "reduction"), getReal (*processor, "mix"),
                 processor->editorScale.load() };
    }

    juce::File config, folder;
    juce::String previousHome;
};
} // namespace

// Stepping from a reduction moved to 70 lands on Init's 25 in both directions, and neither
// building the menu nor stepping creates the folder.
TEST_F (PresetFixture, FolderIsPerUserAndOnlyCreatedForSaving)
{
    EXPECT_TRUE (folder.isAChildOf (config));
    EXPECT_TRUE (folder.getFullPathName().endsWith ("Application Support/Vantrel Audio/Tovo/Presets"));
    EXPECT_FALSE (folder.exists());

    // With no folder at all the menu offers only Init and both arrows reset.
    juce::Array<int> ids;
    // With no folder the file list is empty, so the menu holds only the built-in Init, with ID 1.
    EXPECT_EQ (itemsOf (editor->presetMenu (editor->presetFiles()), &ids), juce::StringArray ({ "Init" }));
    EXPECT_EQ (ids, juce::Array<int> ({ 1 }));
    setReal (*processor, "reduction", 70.0f);
    step (+1, "Init", 25.0f);
    setReal (*processor, "reduction", 70.0f);
    step (-1, "Init", 25.0f);
    EXPECT_FALSE (folder.exists());
}

// The order compares paths without case: "b10.tovo" sorts before "b2.tovo" because '1' comes
// before '2', and "bass 2.tovo" before "bass.tovo" because a blank sorts before a dot. The
// built-in Init comes first, and the file Init.tovo is listed again under its own name.
TEST_F (PresetFixture, MenuListsFilesInCaseBlindPathOrder)
{
    // readme.txt is left out for its extension, while Loud.TOVO is listed, so the extension is
    // matched without case.
    for (auto name : { "b2.tovo", "B10.tovo", "Bass.tovo", "Bass 2.tovo", "Init.tovo", "Loud.TOVO", "readme.txt" })
        writePreset (name, 40.0f);
    // A directory whose name ends in .tovo must not be listed, as the expected menu shows.
    folder.getChildFile ("Sub.tovo").createDirectory();

    juce::Array<int> ids;
    EXPECT_EQ (itemsOf (editor->presetMenu (editor->presetFiles()), &ids),
               juce::StringArray ({ "Init", "B10", "b2", "Bass 2", "Bass", "Init", "Loud" }));
    // IDs are 1 for the built-in Init, then 2 onwards for the files in list order.
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 2, 3, 4, 5, 6, 7 }));
}

// Init sits in the cycle between the last file and the first: from C, +1 gives Init and then A;
// from A, -1 gives Init and then C.
TEST_F (PresetFixture, StepsThroughInitAndTheFilesInBothDirections)
{
    writePreset ("A.tovo", 10.0f);
    writePreset ("B.tovo", 20.0f);
    writePreset ("C.tovo", 30.0f);

    ASSERT_TRUE (editor->loadPreset (folder.getChildFile ("B.tovo")).isEmpty());
    EXPECT_EQ (processor->presetCaption(), "B");

    step (+1, "C", 30.0f);
    step (+1, "Init", 25.0f);
    step (+1, "A", 10.0f);
    step (-1, "Init", 25.0f);
    step (-1, "C", 30.0f);

    // A modified preset steps as the preset itself.
    ASSERT_TRUE (editor->loadPreset (folder.getChildFile ("B.tovo")).isEmpty());
    // Changing mix marks the preset as modified, yet the position stays at B, so +1 still reaches
    // C.
    setReal (*processor, "mix", 50.0f);
    EXPECT_EQ (processor->presetCaption(), "B *");
    step (+1, "C", 30.0f);

    // A current name that no file has steps as from Init.
    processor->rememberPreset ("Gone");
    // With a remembered name that matches no file, +1 goes to the first file, A, and -1 to the
    // last, C, just as from Init.
    step (+1, "A", 10.0f);
    processor->rememberPreset ("Gone");
    step (-1, "C", 30.0f);
}

// Dup.tovo and Dup.TOVO both show as "Dup". The current position is the later of the two, so +1
// reaches Init.tovo (reduction 35) rather than the second Dup.
TEST_F (PresetFixture, SameDisplayNameAndAFileCalledInit)
{
    writePreset ("A.tovo", 10.0f);
    writePreset ("Dup.tovo", 20.0f);
    writePreset ("Dup.TOVO", 20.0f);
    writePreset ("Init.tovo", 35.0f);
    writePreset ("Z.tovo", 50.0f);

    // The later of two equal names is the current position.
    processor->rememberPreset ("Dup");
    step (+1, "Init", 35.0f);

    // After a reset to the built-in Init, stepping goes on from the file Init.
    processor->resetToInit();
    // After resetToInit the caption "Init" matches the file Init.tovo, so +1 goes on to Z (50),
    // not to A.
    step (+1, "Z", 50.0f);
}

// The limit is 2097152 bytes: a valid state zero-padded to exactly that size loads, one byte more
// is refused with its own message, and refused, broken or missing files leave the snapshot as it
// was.
TEST_F (PresetFixture, SizeLimitIsExactAndBadFilesChangeNothing)
{
    const auto valid = writePreset ("Valid.tovo", 60.0f);
    juce::MemoryBlock blob;
    ASSERT_TRUE (valid.loadFileAsData (blob));

    // A valid state padded to exactly the limit is read and accepted.
    auto padded = blob;
    // setSize with true zero-fills the new bytes, so only zeros follow the state.
    padded.setSize (2097152, true);
    const auto atLimit = folder.getChildFile ("AtLimit.tovo");
    ASSERT_TRUE (atLimit.replaceWithData (padded.getData(), padded.getSize()));
    EXPECT_EQ (editor->loadPreset (atLimit), "");
    EXPECT_EQ (processor->presetCaption(), "AtLimit");
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 60.0f);

    processor->resetToInit();
    // Scale 125 goes into the snapshot, so a refused load that touched the editor size would show.
    editor->setScale (125);
    const auto before = snapshot();

    padded.setSize (2097153, true);
    const auto overLimit = folder.getChildFile ("OverLimit.tovo");
    ASSERT_TRUE (overLimit.replaceWithData (padded.getData(), padded.getSize()));
    EXPECT_EQ (editor->loadPreset (overLimit), "This file is too large to be a Tovo preset.");
    EXPECT_TRUE (snapshot() == before);

    const auto broken = folder.getChildFile ("Broken.tovo");
    broken.replaceWithText ("not a state");
    EXPECT_EQ (editor->loadPreset (broken), "This is not a valid Tovo preset.");
    // A file that does not exist gets the same message as one with bad content.
    EXPECT_EQ (editor->loadPreset (folder.getChildFile ("Missing.tovo")), "This is not a valid Tovo preset.");
    EXPECT_TRUE (snapshot() == before);
}

TEST_F (PresetFixture, FailedStepShowsTheInfoOverlayAndKeepsThePreviousPreset)
{
    show();
    writePreset ("A.tovo", 10.0f);
    folder.getChildFile ("B.tovo").replaceWithText ("garbage");
    ASSERT_TRUE (editor->loadPreset (folder.getChildFile ("A.tovo")).isEmpty());
    const auto before = snapshot();

    // Stepping onto the garbage file B leaves A loaded and shows the info overlay, with the load
    // error, over the whole surface.
    editor->presetStep (+1);
    EXPECT_TRUE (snapshot() == before);
    ASSERT_TRUE (editor->infoOverlay.isVisible());
    EXPECT_EQ (editor->infoOverlay.title, "TOVO / PRESET");
    EXPECT_EQ (editor->infoOverlay.body, "This is not a valid Tovo preset.");
    EXPECT_EQ (editor->infoOverlay.getParentComponent(), editor.get());
    EXPECT_EQ (editor->infoOverlay.getBounds(), editor->surface.getLocalBounds());

    // The failed file did not become current: the next step goes on from A.
    editor->infoOverlay.setVisible (false);
    // Had B become current, this step would reach Init and load it without error; the overlay
    // showing again means the step tried B once more, starting from A.
    editor->presetStep (+1);
    EXPECT_TRUE (editor->infoOverlay.isVisible());
}

// The handler keeps the list captured when the menu opened (1 for Init, 2 for A, 3 for B) and acts
// only once the message loop runs.
TEST_F (PresetFixture, MenuChoiceUsesTheListCapturedWhenItOpened)
{
    show();
    writePreset ("A.tovo", 10.0f);
    writePreset ("B.tovo", 20.0f);
    const auto files = editor->presetFiles();
    auto choose = editor->presetChoiceHandler (files);

    choose (3);
    EXPECT_EQ (processor->presetCaption(), "Init") << "nothing happens before the menu has closed";
    pump();
    EXPECT_EQ (processor->presetCaption(), "B");
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 20.0f);

    // A file deleted while the menu was open fails instead of shifting.
    folder.getChildFile ("A.tovo").deleteFile();
    const auto before = snapshot();
    // ID 2 still means the deleted A, so the load fails with the invalid-preset message instead of
    // taking B, which now stands second on disk.
    choose (2);
    pump();
    EXPECT_TRUE (snapshot() == before);
    EXPECT_TRUE (editor->infoOverlay.isVisible());
    EXPECT_EQ (editor->infoOverlay.body, "This is not a valid Tovo preset.");

    editor->infoOverlay.setVisible (false);
    // ID 0 is what a dismissed menu reports; it changes nothing.
    choose (0);
    pump();
    EXPECT_TRUE (snapshot() == before) << "dismissing changes nothing";

    // ID 1 is the built-in Init, whatever the captured list holds.
    choose (1);
    pump();
    EXPECT_EQ (processor->presetCaption(), "Init");
}

// Saving replaces the typed extension, turning "Lead Vocal.final" into "Lead Vocal.tovo", and the
// saved file joins the stepping cycle between A and M.
TEST_F (PresetFixture, SaveThroughTheOverlayThenStep)
{
    show();
    writePreset ("A.tovo", 10.0f);
    writePreset ("M.tovo", 30.0f);
    setReal (*processor, "reduction", 55.0f);

    editor->fileDialog (true);
    auto& overlay = editor->fileOverlay;
    ASSERT_TRUE (overlay.isVisible());
    overlay.name().setText ("Lead Vocal.final", true);
    overlay.perform();
    EXPECT_FALSE (overlay.isVisible());

    const auto saved = folder.getChildFile ("Lead Vocal.tovo");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (processor->presetCaption(), "Lead Vocal");

    step (+1, "M", 30.0f);
    // Stepping back reads the saved file, whose reduction is the 55 set before saving.
    step (-1, "Lead Vocal", 55.0f);

    // A file that cannot be written keeps the overlay open with the message.
    // (A folder with something in it stands where the file would go.)
    folder.getChildFile ("Stuck.tovo").getChildFile ("keep").create();
    // A non-empty directory at Stuck.tovo cannot be replaced by a file, so the save fails: the
    // overlay stays open with the message, and the caption keeps the last preset.
    editor->fileDialog (true);
    overlay.name().setText ("Stuck", true);
    overlay.perform();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.status().getText(), "Could not save here. Choose a writable folder.");
    EXPECT_EQ (processor->presetCaption(), "Lead Vocal");

    // Loading through the overlay reports refusals on its status line.
    folder.getChildFile ("Bad.tovo").replaceWithText ("x");
    // With false the overlay opens for loading: a refused file keeps it open with the reason on
    // the status line, and a good one closes it.
    editor->fileDialog (false);
    overlay.name().setText ("Bad.tovo", true);
    overlay.perform();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.status().getText(), "This is not a valid Tovo preset.");
    overlay.name().setText ("A.tovo", true);
    overlay.perform();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (processor->presetCaption(), "A");
}

TEST_F (PresetFixture, MainMenuResetsAndShowsHelpAfterItCloses)
{
    // Reset to Init has ID 1 and Help ID 2, with a separator between them; itemsOf also checks
    // that both are enabled.
    EXPECT_EQ (itemsOf (editor->mainMenu()), juce::StringArray ({ "Reset to Init", "---", "Help / About Tovo" }));
    juce::Array<int> ids;
    itemsOf (editor->mainMenu(), &ids);
    EXPECT_EQ (ids[0], 1);
    EXPECT_EQ (ids[2], 2);

    show();
    editor->setScale (150);
    // With Auto Gain on, updateAutoGain disables the output dial, and the reset must enable it
    // again at once.
    setReal (*processor, "autogain", 1.0f);
    editor->updateAutoGain();
    setReal (*processor, "reduction", 80.0f);
    ASSERT_FALSE (dial ("output").isEnabled());

    auto choose = editor->menuChoiceHandler();
    // The reset is posted, so reduction stays at 80 until pump runs it.
    choose (1);
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 80.0f) << "carried out on a later message";
    pump();
    EXPECT_EQ (processor->presetCaption(), "Init");
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 25.0f);
    EXPECT_TRUE (dial ("output").isEnabled()) << "the Gain dial follows the reset Auto Gain at once";

    choose (2);
    pump();
    auto& info = editor->infoOverlay;
    ASSERT_TRUE (info.isVisible());
    EXPECT_EQ (info.title, "TOVO / OPTICAL LEVELER");
    EXPECT_TRUE (info.body.startsWith ("Peak Reduction controls compression."));
    EXPECT_TRUE (info.body.endsWith ("Vantrel Audio  /  support@vantrel.audio"));
    EXPECT_EQ (juce::StringArray::fromTokens (info.body, "\n", "").size(), 11) << "six paragraphs, blank lines between";
    EXPECT_EQ (info.getParentComponent(), editor.get());
    // The overlay keeps its own 1200 by 852 size while its bounds in the parent equal the editor's
    // at 150 %, so it is scaled, not resized.
    EXPECT_EQ (info.getBounds(), juce::Rectangle<int> (0, 0, 1200, 852));
    EXPECT_EQ (info.getBoundsInParent(), editor->getLocalBounds()) << "covers the whole panel at 150 %";
    EXPECT_TRUE (info.closeButton.hasKeyboardFocus (false));
}

// Handlers held past the editor's life must do nothing: reduction stays at 80 and the caption
// stays "Init *".
TEST_F (PresetFixture, ChoicesArrivingAfterTheEditorClosedDoNothing)
{
    writePreset ("A.tovo", 10.0f);
    setReal (*processor, "reduction", 80.0f);
    auto mainChoice = editor->menuChoiceHandler();
    auto presetChoice = editor->presetChoiceHandler (editor->presetFiles());
    // Destroys the editor before any choice arrives; the handlers still exist and must not reach
    // it.
    editor.reset();

    mainChoice (1);
    presetChoice (2);
    pump();
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 80.0f);
    EXPECT_EQ (processor->presetCaption(), "Init *");
}
