// Preset files, the preset menu, previous/next stepping and the main menu,
// with real files in a private preset folder.

#include "editor_fixture.h"

#include <cstdlib>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace editortest;

namespace
{
// Runs the message loop for 30 ms so that callbacks the editor has posted, such as deferred menu
// choices, are carried out.
void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

// A regular file whose content cannot be read. Permissions do not stop root,
// so root gets a link to this process's memory file, whose first page is
// never mapped: opening works, reading fails.
juce::File makeUnreadable (const juce::File& file)
{
    if (geteuid() != 0)
    {
        file.replaceWithText ("x");
        // Mode 0 removes every permission, so opening the file for reading fails for a non-root
        // user.
        chmod (file.getFullPathName().toRawUTF8(), 0);
    }
    else
    {
        symlink ("/proc/self/mem", file.getFullPathName().toRawUTF8());
    }
    return file;
}

// JUCE's popup menu windows inside `root` (components called "menu" that
// are not the key of that name).
void findMenus (juce::Component& root, juce::Array<juce::Component*>& found)
{
    for (auto* child : root.getChildren())
    {
        // A Button called "menu" is the editor's own key; only visible components that are not
        // buttons count as open popup windows.
        if (child->getName() == "menu" && child->isVisible() && dynamic_cast<juce::Button*> (child) == nullptr)
            found.add (child);
        // The search also goes inside every child, whether it matched or not.
        findMenus (*child, found);
    }
}

// Lists a menu's item texts, with "---" for separators, and optionally their IDs. Along the way it
// checks that every real item is enabled and that none is ticked.
juce::StringArray itemsOf (const juce::PopupMenu& menu, juce::Array<int>* ids = nullptr)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.isSeparator ? "---" : item.text);
        if (ids != nullptr)
            ids->add (item.itemID);
        EXPECT_TRUE (item.isSeparator || item.isEnabled) << item.text;
        EXPECT_FALSE (item.isTicked) << item.text;
    }
    return texts;
}

class PresetFixture : public EditorFixture
{
protected:
    void SetUp() override
    {
        // The preset folder hangs off the user's home: point that at a
        // private place for the test, never at the real user's presets.
        config = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("tovo-presets-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        // The random 64-bit hex suffix gives each run a folder of its own.
        ASSERT_TRUE (config.createDirectory());
        // The old HOME is kept so that TearDown can put it back.
        if (const char* old = std::getenv ("HOME"))
            previousHome = old;
        // HOME is replaced before EditorFixture::SetUp builds the editor, because the editor works
        // out its preset folder from it; the assertion below checks that it did.
        setenv ("HOME", config.getFullPathName().toRawUTF8(), 1);

        EditorFixture::SetUp();
        folder = editor->presetFolder();
        ASSERT_TRUE (folder.isAChildOf (config));
    }

    void TearDown() override
    {
        // The editor goes first, while HOME still points at the private folder. An empty saved
        // value means HOME was unset before, so it is removed again.
        EditorFixture::TearDown();
        if (previousHome.isNotEmpty())
            setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            unsetenv ("HOME");
        // Removes the private folder together with every preset written into it.
        config.deleteRecursively();
    }

    // A preset file whose Peak Reduction marks which one it is.
    juce::File writePreset (const juce::String& fileName, float reduction)
    {
        // A separate processor produces the file, so writing a preset never changes the fixture's
        // processor.
        TovoProcessor source;
        setReal (source, "reduction", reduction);
        juce::MemoryBlock state;
        source.getStateInformation (state);
        // The folder has to be made here because the editor creates it only when saving.
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithData (state.getData(), state.getSize()));
        return file;
    }

    // Presses an arrow (+1 next, -1 previous) and identifies the preset that became current by its
    // caption and its Peak Reduction.
    void step (int delta, const juce::String& expectedCaption, float expectedReduction)
    {
        editor->presetStep (delta);
        EXPECT_EQ (processor->presetCaption(), expectedCaption) << "step " << delta;
        EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), expectedReduction) << "step " << delta;
    }

    // Everything a refused load must leave untouched: the caption, both parameters and the editor
    // scale.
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

TEST_F (PresetFixture, FolderIsPerUserAndOnlyCreatedForSaving)
{
    EXPECT_TRUE (folder.isAChildOf (config));
    EXPECT_TRUE (folder.getFullPathName().endsWith ("Application Support/Vantrel Audio/Tovo/Presets"));
    EXPECT_FALSE (folder.exists());

    // With no folder at all the menu offers only Init and both arrows reset.
    juce::Array<int> ids;
    EXPECT_EQ (itemsOf (editor->presetMenu (editor->presetFiles()), &ids), juce::StringArray ({ "Init" }));
    EXPECT_EQ (ids, juce::Array<int> ({ 1 }));
    // Setting reduction to 70 before each press proves that the arrow really reloaded Init, whose
    // value is 25.
    setReal (*processor, "reduction", 70.0f);
    step (+1, "Init", 25.0f);
    setReal (*processor, "reduction", 70.0f);
    step (-1, "Init", 25.0f);
    EXPECT_FALSE (folder.exists());
}

// Only regular files ending in .tovo, in any letter case, are listed; readme.txt and the folder
// Sub.tovo are left out. Names sort case-blind on the whole path, so "B10" comes before "b2" ('1'
// before '2') and "Bass 2.tovo" before "Bass.tovo" (space before dot). The built-in Init is item
// 1, and a file called Init appears again further down with its own ID.
TEST_F (PresetFixture, MenuListsFilesInCaseBlindPathOrder)
{
    for (auto name : { "b2.tovo", "B10.tovo", "Bass.tovo", "Bass 2.tovo", "Init.tovo", "Loud.TOVO", "readme.txt" })
        writePreset (name, 40.0f);
    folder.getChildFile ("Sub.tovo").createDirectory();

    juce::Array<int> ids;
    EXPECT_EQ (itemsOf (editor->presetMenu (editor->presetFiles()), &ids),
               juce::StringArray ({ "Init", "B10", "b2", "Bass 2", "Bass", "Init", "Loud" }));
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 2, 3, 4, 5, 6, 7 }));
}

// The arrows cycle through Init, A, B, C and wrap at both ends: from C the next is Init, and from
// Init the previous is C.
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
    setReal (*processor, "mix", 50.0f);
    // Changing a parameter after a load adds " *" to the caption.
    EXPECT_EQ (processor->presetCaption(), "B *");
    step (+1, "C", 30.0f);

    // A current name that no file has steps as from Init.
    processor->rememberPreset ("Gone");
    step (+1, "A", 10.0f);
    processor->rememberPreset ("Gone");
    step (-1, "C", 30.0f);
}

// The list is Init, A, Dup, Dup, Init (the file), Z. From "Dup" the later Dup counts, so next is
// the file Init with its 35. After resetToInit the caption matches both the built-in entry and the
// file, and stepping goes on from the file, so next is Z rather than A.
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
    step (+1, "Z", 50.0f);
}

// The limit is 2097152 bytes, 2 MiB. Zero padding leaves the state readable, so a file of exactly
// that size loads, and one byte more gets the size message.
TEST_F (PresetFixture, SizeLimitIsExactAndBadFilesChangeNothing)
{
    const auto valid = writePreset ("Valid.tovo", 60.0f);
    juce::MemoryBlock blob;
    ASSERT_TRUE (valid.loadFileAsData (blob));

    // A valid state padded to exactly the limit is read and accepted.
    auto padded = blob;
    // With true, setSize fills the new bytes with zeros.
    padded.setSize (2097152, true);
    const auto atLimit = folder.getChildFile ("AtLimit.tovo");
    ASSERT_TRUE (atLimit.replaceWithData (padded.getData(), padded.getSize()));
    EXPECT_EQ (editor->loadPreset (atLimit), "");
    EXPECT_EQ (processor->presetCaption(), "AtLimit");
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 60.0f);

    processor->resetToInit();
    // A changed scale is part of the snapshot, so a refused load that reset the scale would show.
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
    // A missing file gets the same message as a corrupt one.
    EXPECT_EQ (editor->loadPreset (folder.getChildFile ("Missing.tovo")), "This is not a valid Tovo preset.");
    EXPECT_TRUE (snapshot() == before);
}

// Link.tovo points at a regular file, Pipe.tovo is a FIFO, Zero.tovo links to a character device
// and Dangling.tovo links to nothing. Opening a FIFO for reading waits for a writer, and /dev/zero
// never ends, so these must be turned away before any read.
TEST_F (PresetFixture, OnlyRegularFilesAreReadAndNothingBlocks)
{
    writePreset ("A.tovo", 10.0f);
    // The .data extension keeps the target out of the list, so only the link reaches it.
    const auto target = writePreset ("Target.data", 45.0f);
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), folder.getChildFile ("Link.tovo").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (folder.getChildFile ("Pipe.tovo").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (symlink ("/dev/zero", folder.getChildFile ("Zero.tovo").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("Nowhere.tovo", folder.getChildFile ("Dangling.tovo").getFullPathName().toRawUTF8()), 0);

    // Neither the preset list nor the arrows offer what cannot be a preset.
    EXPECT_EQ (itemsOf (editor->presetMenu (editor->presetFiles())), juce::StringArray ({ "Init", "A", "Link" }));

    editor->setScale (125);
    const auto before = snapshot();
    struct Case { const char* what; juce::File file; };
    const Case refused[] = {
        { "a character device", juce::File ("/dev/zero") },
        { "a link to a character device", folder.getChildFile ("Zero.tovo") },
        { "a named pipe", folder.getChildFile ("Pipe.tovo") },
        { "a link to nothing", folder.getChildFile ("Dangling.tovo") },
        { "a folder", folder },
    };
    for (const auto& c : refused)
    {
        EXPECT_EQ (editor->loadPreset (c.file), "This is not a valid Tovo preset.") << c.what;
        EXPECT_TRUE (snapshot() == before) << c.what;
    }

    // A link to a regular file is a preset like any other.
    EXPECT_EQ (editor->loadPreset (folder.getChildFile ("Link.tovo")), "");
    EXPECT_EQ (processor->presetCaption(), "Link");
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 45.0f);

    // The load overlay lists no pipe either, and a typed pipe is refused.
    editor->fileDialog (false);
    auto& overlay = seam (*editor).fileOverlay;
    juce::StringArray listed;
    for (const auto& f : overlay.listedEntries())
        listed.add (f.getFileName());
    // The overlay lists full file names, and only the entries that can be presets.
    EXPECT_EQ (listed, juce::StringArray ({ "A.tovo", "Link.tovo" }));
    // A full path typed into the name field is used as it stands.
    overlay.name().setText (folder.getChildFile ("Pipe.tovo").getFullPathName(), true);
    overlay.perform();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.status().getText(), "This is not a valid Tovo preset.");
}

// The folder holds Alpha, Beta, Gamma, Gamma2 and Zeta, and Gamma2 is spoiled in a different way
// in each case.
TEST_F (PresetFixture, ArrowsMovePastFilesThatFailToLoad)
{
    show();
    writePreset ("Alpha.tovo", 10.0f);
    writePreset ("Beta.tovo", 20.0f);
    writePreset ("Gamma.tovo", 30.0f);
    writePreset ("Zeta.tovo", 50.0f);

    struct Case { const char* what; std::function<void (const juce::File&)> spoil; juce::String message; };
    const Case cases[] = {
        { "corrupt", [] (const juce::File& f) { f.replaceWithText ("garbage"); }, "This is not a valid Tovo preset." },
        { "unreadable", [] (const juce::File& f) { makeUnreadable (f); }, "Could not read the file \"Gamma2.tovo\"." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bad = folder.getChildFile ("Gamma2.tovo");
        // The old Gamma2 has to go first: for root, makeUnreadable makes a symlink, which cannot
        // be created over an existing file.
        bad.deleteFile();
        c.spoil (bad);

        // From Gamma, next fails on Gamma2 and leaves Gamma current with its message; the
        // following press forward skips Gamma2 and reaches Zeta. Going back from Zeta fails the
        // same way, and the press after that reaches Gamma.
        ASSERT_EQ (editor->loadPreset (folder.getChildFile ("Gamma.tovo")), "");
        editor->presetStep (+1);
        EXPECT_EQ (processor->presetCaption(), "Gamma");
        EXPECT_TRUE (seam (*editor).infoOverlay.isVisible());
        EXPECT_EQ (seam (*editor).infoOverlay.body, c.message);
        seam (*editor).infoOverlay.setVisible (false);
        step (+1, "Zeta", 50.0f);

        editor->presetStep (-1);
        EXPECT_EQ (processor->presetCaption(), "Zeta");
        EXPECT_EQ (seam (*editor).infoOverlay.body, c.message);
        seam (*editor).infoOverlay.setVisible (false);
        step (-1, "Gamma", 30.0f);

        // A failure only carries over to the next press in its own direction.
        editor->presetStep (+1);
        EXPECT_EQ (processor->presetCaption(), "Gamma");
        // After a failure going forward, a press back starts from Gamma itself and reaches Beta.
        step (-1, "Beta", 20.0f);
    }
}

// The caption keeps only the first 80 characters of the long file name, yet the arrows still start
// from that file. It sorts last because of its 'Z', so previous is B, and a modified copy wraps
// forward to Init.
TEST_F (PresetFixture, ArrowsStepFromALoadedFileWhoseNameWasCut)
{
    writePreset ("A.tovo", 10.0f);
    writePreset ("B.tovo", 20.0f);
    const juce::String longName = "Z" + juce::String::repeatedString ("long name ", 9);
    ASSERT_GT (longName.length(), 80);
    const auto longFile = writePreset (longName + ".tovo", 70.0f);

    ASSERT_EQ (editor->loadPreset (longFile), "");
    EXPECT_EQ (processor->presetCaption(), longName.substring (0, 80));
    step (-1, "B", 20.0f);

    ASSERT_EQ (editor->loadPreset (longFile), "");
    setReal (*processor, "mix", 50.0f);
    step (+1, "Init", 25.0f);

    // A record the host replaced is no longer the loaded file.
    ASSERT_EQ (editor->loadPreset (longFile), "");
    // A name with no file behind it steps as from Init, so previous wraps round to the last file,
    // the long one.
    processor->rememberPreset ("Elsewhere");
    step (-1, longName.substring (0, 80), 70.0f);
}

TEST_F (PresetFixture, FailedStepShowsTheInfoOverlayAndKeepsThePreviousPreset)
{
    show();
    writePreset ("A.tovo", 10.0f);
    // B.tovo holds garbage, so the step from A fails on it.
    folder.getChildFile ("B.tovo").replaceWithText ("garbage");
    ASSERT_TRUE (editor->loadPreset (folder.getChildFile ("A.tovo")).isEmpty());
    const auto before = snapshot();

    editor->presetStep (+1);
    EXPECT_TRUE (snapshot() == before);
    ASSERT_TRUE (seam (*editor).infoOverlay.isVisible());
    EXPECT_EQ (seam (*editor).infoOverlay.title, "TOVO / PRESET");
    EXPECT_EQ (seam (*editor).infoOverlay.body, "This is not a valid Tovo preset.");
    EXPECT_EQ (seam (*editor).infoOverlay.getParentComponent(), editor.get());
    // The overlay is a child of the editor and covers exactly the surface's local area.
    EXPECT_EQ (seam (*editor).infoOverlay.getBounds(), seam (*editor).surface.getLocalBounds());

    // The failed file did not become current, but the next press in the
    // same direction goes on past it instead of failing on it again.
    seam (*editor).infoOverlay.setVisible (false);
    step (+1, "Init", 25.0f);
    EXPECT_FALSE (seam (*editor).infoOverlay.isVisible());
}

// The handler keeps the file list from when the menu opened: ID 1 is Init, 2 is A and 3 is B. A
// choice is carried out on a later message, so nothing changes until the loop runs.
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
    // ID 2 still means A from the captured list. With A deleted the load fails, and B, now second
    // on disk, is not loaded in its place.
    choose (2);
    pump();
    EXPECT_TRUE (snapshot() == before);
    EXPECT_TRUE (seam (*editor).infoOverlay.isVisible());
    EXPECT_EQ (seam (*editor).infoOverlay.body, "This is not a valid Tovo preset.");

    seam (*editor).infoOverlay.setVisible (false);
    // ID 0 is what a dismissed menu reports.
    choose (0);
    pump();
    EXPECT_TRUE (snapshot() == before) << "dismissing changes nothing";

    choose (1);
    pump();
    EXPECT_EQ (processor->presetCaption(), "Init");
}

// Once the new preset is saved, the sorted list is Init, A, Lead Vocal, M.
TEST_F (PresetFixture, SaveThroughTheOverlayThenStep)
{
    show();
    writePreset ("A.tovo", 10.0f);
    writePreset ("M.tovo", 30.0f);
    setReal (*processor, "reduction", 55.0f);

    editor->fileDialog (true);
    auto& overlay = seam (*editor).fileOverlay;
    ASSERT_TRUE (overlay.isVisible());
    // The typed ending after the dot is dropped and the file gets the .tovo extension, as the
    // check for "Lead Vocal.tovo" shows.
    overlay.name().setText ("Lead Vocal.final", true);
    overlay.perform();
    EXPECT_FALSE (overlay.isVisible());

    const auto saved = folder.getChildFile ("Lead Vocal.tovo");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (processor->presetCaption(), "Lead Vocal");

    step (+1, "M", 30.0f);
    // Stepping back reloads the saved file, whose reduction is the 55 set before saving.
    step (-1, "Lead Vocal", 55.0f);

    // A file that cannot be written keeps the overlay open with the message.
    // (A folder with something in it stands where the file would go.)
    folder.getChildFile ("Stuck.tovo").getChildFile ("keep").create();
    editor->fileDialog (true);
    overlay.name().setText ("Stuck", true);
    overlay.perform();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.status().getText(), "Could not save here. Choose a writable folder.");
    EXPECT_EQ (processor->presetCaption(), "Lead Vocal");

    // Loading through the overlay reports refusals on its status line.
    folder.getChildFile ("Bad.tovo").replaceWithText ("x");
    editor->fileDialog (false);
    // A bare file name is looked up in the preset folder.
    overlay.name().setText ("Bad.tovo", true);
    overlay.perform();
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.status().getText(), "This is not a valid Tovo preset.");
    overlay.name().setText ("A.tovo", true);
    overlay.perform();
    EXPECT_FALSE (overlay.isVisible());
    EXPECT_EQ (processor->presetCaption(), "A");
}

using PresetOnScreen = PresetFixture;

TEST_F (PresetOnScreen, MainMenuResetsAndShowsHelpAfterItCloses)
{
    TOVO_NEEDS_SCREEN();
    // The main menu gives ID 1 to Reset and ID 2 to Help, with the separator between them at index
    // 1.
    EXPECT_EQ (itemsOf (editor->mainMenu()), juce::StringArray ({ "Reset to Init", "---", "Help / About Tovo" }));
    juce::Array<int> ids;
    itemsOf (editor->mainMenu(), &ids);
    EXPECT_EQ (ids[0], 1);
    EXPECT_EQ (ids[2], 2);

    show();
    editor->setScale (150);
    // With Auto Gain on the output dial is disabled, and the reset has to enable it again.
    setReal (*processor, "autogain", 1.0f);
    editor->updateAutoGain();
    setReal (*processor, "reduction", 80.0f);
    ASSERT_FALSE (dial ("output").isEnabled());

    auto choose = editor->menuChoiceHandler();
    choose (1);
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 80.0f) << "carried out on a later message";
    pump();
    EXPECT_EQ (processor->presetCaption(), "Init");
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 25.0f);
    EXPECT_TRUE (dial ("output").isEnabled()) << "the Gain dial follows the reset Auto Gain at once";

    choose (2);
    pump();
    auto& info = seam (*editor).infoOverlay;
    ASSERT_TRUE (info.isVisible());
    EXPECT_EQ (info.title, "TOVO / OPTICAL LEVELER");
    EXPECT_TRUE (info.body.startsWith ("Peak Reduction controls compression."));
    EXPECT_TRUE (info.body.endsWith ("Vantrel Audio  /  support@vantrel.audio"));
    // Six paragraphs with a blank line between each pair make 6 + 5 = 11 lines.
    EXPECT_EQ (juce::StringArray::fromTokens (info.body, "\n", "").size(), 11) << "six paragraphs, blank lines between";
    EXPECT_EQ (info.getParentComponent(), editor.get());
    // The overlay keeps the panel's 1200 x 852 size in its own coordinates, while its bounds in
    // the parent match the editor at 150 %, so it is drawn through a transform.
    EXPECT_EQ (info.getBounds(), juce::Rectangle<int> (0, 0, 1200, 852));
    EXPECT_EQ (info.getBoundsInParent(), editor->getLocalBounds()) << "covers the whole panel at 150 %";
    EXPECT_TRUE (info.closeButton.hasKeyboardFocus (false));
}

// The same menu opened at 75 % and at 150 % must come out twice as large in both directions, and
// must lie inside the editor on screen.
TEST_F (PresetOnScreen, MenusOpenAtTheEditorsScale)
{
    TOVO_NEEDS_SCREEN();
    writePreset ("A.tovo", 10.0f);
    show();

    struct Case { const char* what; std::function<void()> open; };
    const Case cases[] = {
        { "main menu", [this] { editor->showMenu(); } },
        { "preset menu", [this] { editor->showPresets (key ("presets")); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::map<int, juce::Rectangle<int>> onScreen;
        for (int scale : { 75, 150 })
        {
            editor->setScale (scale);
            // An open menu closes itself when the process loses the keyboard
            // focus; a fresh or resized window may not have it yet.
            editor->toFront (true);
            for (const auto limit = juce::Time::getMillisecondCounter() + 5000;
                 ! juce::Process::isForegroundProcess() && juce::Time::getMillisecondCounter() < limit;)
                pump();
            ASSERT_TRUE (juce::Process::isForegroundProcess()) << "the editor's window never took the focus";
            c.open();
            // The menu window appears after a few messages; a loaded machine
            // may need more of them, so wait for it with a limit.
            juce::Array<juce::Component*> menus;
            for (const auto limit = juce::Time::getMillisecondCounter() + 5000;
                 menus.isEmpty() && juce::Time::getMillisecondCounter() < limit;)
            {
                pump();
                findMenus (*editor, menus);
            }
            ASSERT_EQ (menus.size(), 1) << scale;
            onScreen[scale] = menus[0]->getScreenBounds();
            EXPECT_TRUE (editor->getScreenBounds().contains (onScreen[scale])) << scale;
            // The menu is closed and the loop given time before the next scale is tried.
            juce::PopupMenu::dismissAllActiveMenus();
            pump();
        }
        EXPECT_NEAR ((double) onScreen[150].getHeight() / onScreen[75].getHeight(), 2.0, 0.05);
        EXPECT_NEAR ((double) onScreen[150].getWidth() / onScreen[75].getWidth(), 2.0, 0.05);
    }
}

// Both handlers are taken while the editor exists, and then the editor is destroyed. Choices that
// arrive afterwards must not reach the processor: the caption "Init *" shows that the reduction of
// 80 is still there on a modified Init.
TEST_F (PresetFixture, ChoicesArrivingAfterTheEditorClosedDoNothing)
{
    writePreset ("A.tovo", 10.0f);
    setReal (*processor, "reduction", 80.0f);
    auto mainChoice = editor->menuChoiceHandler();
    auto presetChoice = editor->presetChoiceHandler (editor->presetFiles());
    editor.reset();

    mainChoice (1);
    presetChoice (2);
    pump();
    EXPECT_FLOAT_EQ (getReal (*processor, "reduction"), 80.0f);
    EXPECT_EQ (processor->presetCaption(), "Init *");
}
