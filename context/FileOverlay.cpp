/*
 * Implements the in-window file browser: open() stores the title, folder, wildcard, mode and
 * callback, places the overlay over the host and calls refresh(), which lists sorted subfolders
 * followed by sorted matching regular files. The ListBox reads that list through the model
 * methods; selecting a file copies its name into the field, and double-clicking a folder enters
 * it. perform() resolves the typed text against the current folder and either enters a folder,
 * refuses, asks for an overwrite confirmation or hands the file to onCommit. overwriteArmed is
 * shared state, cleared whenever the name, the folder or the listing changes.
 */
#include "FileOverlay.h"
#include "FontShim.h"
#include "LookAndFeel.h"

#include <algorithm>
#include <filesystem>

namespace vantrel::context
{

namespace
{
// Integer centre, rounded down for odd sizes (width 641 at x 0 gives 320); every fixed offset in
// paint and resized is measured from it, so the panel stays centred at any host size.
juce::Point<int> centreOf (juce::Rectangle<int> r)
{
    return { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 };
}

// Folder listing must not depend on the platform's case rules for names.
bool matchesAny (const juce::String& fileName, const juce::String& patterns)
{
    // Patterns are split at ';', respecting quotes, trimmed and compared ignoring case, so
    // "*.xml;*.preset" matches "A.XML".
    for (auto& pattern : juce::StringArray::fromTokens (patterns, ";", "\"'"))
        if (fileName.matchesWildcard (pattern.trim(), true))
            return true;
    return false;
}

// The kit's font for `text` at `height`, or JUCE's default without the kit.
juce::Font fontFor (const juce::Component& c, const juce::String& text, float height)
{
    // Only the kit's own look-and-feel can choose a face per text; any other gets the default face
    // at that height.
    if (auto* kit = dynamic_cast<LookAndFeel*> (&c.getLookAndFeel()))
        return kit->fontFor (text, height);
    return shim::makeFont (nullptr, height);
}
} // namespace

bool isRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    // Windows builds the path from wide characters, other platforms from the UTF-8 string.
    const std::filesystem::path path (file.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path path (file.getFullPathName().toStdString());
#endif
    // With the error_code overload, a path that cannot be examined yields false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file (path, error); // follows links
}

FileOverlay::FileOverlay()
{
    setComponentID ("contextFiles");
    setVisible (false);
    // Keyboard focus lets a plain Escape reach keyPressed.
    setWantsKeyboardFocus (true);

    fileList.setRowHeight (36);
    fileList.setOutlineThickness (0);
    nameField.setComponentID ("contextFileName");
    commitButton.setComponentID ("contextFileCommit");
    closeButton.setComponentID ("contextFileClose");

    for (juce::Component* c : std::initializer_list<juce::Component*> { &fileList, &nameField, &statusLabel, &folderLabel,
                                                                         &commitButton, &closeButton, &upButton })
        addAndMakeVisible (c);

    // Return in the field and the commit button both go through perform(); UP moves to the parent
    // folder and lists it again.
    nameField.onTextChange = [this] { nameChanged(); };
    nameField.onReturnKey = [this] { perform(); };
    commitButton.onClick = [this] { perform(); };
    closeButton.onClick = [this] { dismiss(); };
    upButton.onClick = [this]
    {
        folder = folder.getParentDirectory();
        refresh();
    };
}

FileOverlay::~FileOverlay()
{
    // The list holds this overlay as its model; detaching it first stops the list calling back
    // while members are being destroyed.
    fileList.setModel (nullptr);
}

// perform() replaces this with OVERWRITE while armed; nameChanged and refresh put it back.
juce::String FileOverlay::commitText() const { return saveMode ? "SAVE PRESET" : "LOAD"; }

void FileOverlay::nameChanged()
{
    // Any edit disarms, so a confirmation only applies to the name it was shown for.
    overwriteArmed = false;
    commitButton.setButtonText (commitText());

    // Typed or pasted text the kit's font cannot show switches the field to one that can.
    const auto wanted = fontFor (*this, nameField.getText(), 20.0f);
    // Comparing typeface names avoids re-applying the font on every keystroke when nothing would
    // change.
    if (wanted.getTypefaceName() != nameField.getFont().getTypefaceName())
    {
        nameField.setFont (wanted);
        nameField.applyFontToAllText (wanted);
    }
}

void FileOverlay::setText (juce::Label& label, const juce::String& text)
{
    // The font is chosen for the text itself, so paths and messages with glyphs the kit lacks
    // still show.
    label.setFont (fontFor (*this, text, 16.0f));
    label.setText (text, juce::dontSendNotification);
}

void FileOverlay::open (juce::Component& host, juce::String newTitle, juce::File newFolder,
                        juce::String newWildcard, bool save, CommitFunction newOnCommit)
{
    title = std::move (newTitle);
    folder = std::move (newFolder);
    wildcard = std::move (newWildcard);
    saveMode = save;
    onCommit = std::move (newOnCommit);
    overwriteArmed = false;

    // No folder given falls back to the user's documents; in save mode a missing folder is created
    // so the listing and the save agree.
    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (saveMode && ! folder.isDirectory())
        folder.createDirectory();

    // The overlay becomes a sibling of the host, drawn above it with its size and transform; a
    // host without a parent takes it as a child.
    auto* parent = host.getParentComponent() != nullptr ? host.getParentComponent() : &host;
    parent->addAndMakeVisible (this);
    setBounds (host.getLocalBounds());
    setTransform (host.getTransform());

    auto* kit = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    const auto accent = kit != nullptr ? kit->accent : juce::Colours::white;
    const auto accentDim = kit != nullptr ? kit->accentDim : juce::Colours::grey;

    // Clearing without notification keeps nameChanged from running before the fonts and colours
    // are set.
    nameField.setText ({}, false);
    nameField.setFont (fontFor (*this, {}, 20.0f));
    nameField.applyFontToAllText (fontFor (*this, {}, 20.0f));
    nameField.setColour (juce::TextEditor::textColourId, accent);
    nameField.applyColourToAllText (accent);
    nameField.setTextToShowWhenEmpty (saveMode ? "Preset name" : "Select a file or paste a full path", accentDim);

    for (auto* label : { &statusLabel, &folderLabel })
    {
        label->setFont (fontFor (*this, {}, 16.0f));
        label->setColour (juce::Label::textColourId, accentDim);
        label->setJustificationType (juce::Justification::topLeft);
    }

    commitButton.setButtonText (commitText());

    refresh();
    toFront (true);
    // Focus is asked for only after refresh() and toFront() have shown the overlay.
    if (nameField.isShowing()) // off screen there is no focus to take
        nameField.grabKeyboardFocus();
}

void FileOverlay::dismiss()
{
    // The overlay stays attached to its parent, only hidden; the next open() shows it again.
    giveAwayKeyboardFocus();
    setVisible (false);
}

void FileOverlay::refresh()
{
    overwriteArmed = false;
    commitButton.setButtonText (commitText());

    entries.clear();
    // Both listings take every name, and matchesAny filters the files, so matching ignores case on
    // every platform; isRegularFile drops pipes, devices and broken links.
    const auto folders = folder.findChildFiles (juce::File::findDirectories, false, "*");
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*");

    auto byName = [] (const juce::File& a, const juce::File& b)
    {
        // Natural order ignoring case puts "take2" before "take10".
        return a.getFileName().compareNatural (b.getFileName(), false) < 0;
    };
    juce::Array<juce::File> sortedFolders (folders), matching;
    for (const auto& f : files)
        if (matchesAny (f.getFileName(), wildcard) && isRegularFile (f))
            matching.add (f);
    std::sort (sortedFolders.begin(), sortedFolders.end(), byName);
    std::sort (matching.begin(), matching.end(), byName);
    entries.addArray (sortedFolders);
    entries.addArray (matching);

    // Deselecting stops an old selected row index from pointing at a different entry after the
    // listing changes.
    fileList.deselectAllRows();
    fileList.updateContent();
    fileList.repaint();

    setText (folderLabel, folder.getFullPathName());
    setText (statusLabel, entries.isEmpty()
                              ? "No matching files in this folder. Paste a file path or use UP to browse."
                              : "Double-click a folder to open it, or paste a full file path below.");
}

void FileOverlay::perform()
{
    // Trimming and unquoting let a pasted, quoted path work.
    const auto text = nameField.getText().trim().unquoted();
    if (text.isEmpty())
    {
        setText (statusLabel, "Enter a name or select a file first.");
        return;
    }

    const bool absolute = juce::File::isAbsolutePath (text);
    // Relative text is resolved against the current folder; naming a folder navigates instead of
    // committing.
    auto target = absolute ? juce::File (text) : folder.getChildFile (text);

    if (target.isDirectory())
    {
        folder = target;
        refresh();
        return;
    }

    if (saveMode)
    {
        // A typed name with a slash that leads into no existing folder was
        // meant as a name, not as a path.
        if (! absolute && text.containsChar ('/') && ! target.getParentDirectory().isDirectory())
        {
            setText (statusLabel, "A name cannot contain \"/\".");
            return;
        }

        // The extension is what follows the first '*', e.g. ".preset" from "*.preset"; with
        // several patterns such as "*.a;*.b" that text holds ';', and the name is left as typed.
        const auto extension = wildcard.fromFirstOccurrenceOf ("*", false, false);
        if (! extension.containsChar (';'))
            target = target.withFileExtension (extension);

        // The first commit on an existing file only arms; a second commit with the name unchanged
        // goes through.
        if (target.existsAsFile() && ! overwriteArmed)
        {
            overwriteArmed = true;
            commitButton.setButtonText ("OVERWRITE");
            setText (statusLabel, "This file already exists. Click OVERWRITE to replace it.");
            return;
        }
    }
    else if (! target.existsAsFile())
    {
        // In load mode only an existing file reaches the callback.
        setText (statusLabel, "File not found. Select a file or check the path.");
        return;
    }

    // Without a callback the commit counts as success; a non-empty reply is shown as an error and
    // the overlay stays open.
    const auto message = onCommit ? onCommit (target) : juce::String();
    if (message.isEmpty())
        dismiss();
    else
        setText (statusLabel, message);
}

bool FileOverlay::keyPressed (const juce::KeyPress& key)
{
    // Only Escape with no modifiers closes; every other key is left unhandled.
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()))
    {
        dismiss();
        return true;
    }
    return false;
}

void FileOverlay::paint (juce::Graphics& g)
{
    auto* kit = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    // Without the kit nothing is drawn, not even the dimming layer.
    if (kit == nullptr)
        return;

    const auto c = centreOf (getLocalBounds());
    g.fillAll (juce::Colours::black.withAlpha (0.55f));
    // The 640 by 620 panel is centred; the title and caption offsets match the child bounds set in
    // resized.
    nineSlice (g, kit->panelImage, { c.x - 320, c.y - 310, 640, 620 }, 12);

    g.setColour (kit->accent);
    g.setFont (kit->fontFor (title, 24.0f));
    g.drawText (title, juce::Rectangle<int> (c.x - 280, c.y - 278, 560, 36), juce::Justification::centredLeft, true);

    g.setColour (kit->accentDim);
    g.setFont (kit->font (18.0f));
    g.drawText (saveMode ? "PRESET NAME" : "FILE NAME OR PATH", juce::Rectangle<int> (c.x - 280, c.y + 56, 560, 24),
                juce::Justification::centredLeft, true);
}

void FileOverlay::resized()
{
    // Children sit at fixed offsets inside the panel drawn in paint (panel edge c.x - 320, content
    // from c.x - 280), so resizing the panel needs both methods changed.
    const auto c = centreOf (getLocalBounds());
    folderLabel.setBounds (c.x - 280, c.y - 232, 444, 44);
    upButton.setBounds (c.x + 180, c.y - 238, 108, 48);
    fileList.setBounds (c.x - 280, c.y - 182, 560, 220);
    nameField.setBounds (c.x - 280, c.y + 84, 560, 40);
    statusLabel.setBounds (c.x - 280, c.y + 138, 560, 68);
    commitButton.setBounds (c.x + 40, c.y + 224, 248, 56);
    closeButton.setBounds (c.x - 288, c.y + 224, 152, 56);
}

int FileOverlay::getNumRows() { return entries.size(); }

void FileOverlay::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;
    auto* kit = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    if (kit == nullptr)
        return;

    if (rowIsSelected)
    {
        g.setColour (kit->accent.withAlpha (0.12f));
        g.fillRoundedRectangle (juce::Rectangle<float> (4.0f, 2.0f, (float) width - 8.0f, (float) height - 4.0f), 4.0f);
    }

    const auto& entry = entries.getReference (row);
    // Folders get a "[+]" prefix; files are shown without their extension.
    const auto text = (entry.isDirectory() ? "[+] " : "") + entry.getFileNameWithoutExtension();
    g.setColour (rowIsSelected ? kit->accent : kit->accentDim);
    g.setFont (kit->fontFor (text, 19.0f));
    g.drawText (text, juce::Rectangle<int> (16, 0, width - 32, height), juce::Justification::centredLeft, true);
}

void FileOverlay::selectedRowsChanged (int lastRowSelected)
{
    if (! juce::isPositiveAndBelow (lastRowSelected, entries.size()))
        return;
    const auto& entry = entries.getReference (lastRowSelected);
    // Folders do not fill the name, and re-selecting the file already typed is skipped so an armed
    // overwrite survives.
    if (entry.isDirectory() || entry.getFileName() == nameField.getText())
        return;

    // Same effect as typing the name, at once rather than on the next message.
    nameField.setText (entry.getFileName(), false);
    // setText above sends no notification, so nameChanged is called directly.
    nameChanged();
}

void FileOverlay::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;
    const auto entry = entries[row];
    // A folder is entered; in load mode a file commits, its name already copied into the field by
    // the selection of the first click; in save mode it only fills the name.
    if (entry.isDirectory())
    {
        folder = entry;
        refresh();
    }
    else if (! saveMode)
    {
        perform();
    }
}

} // namespace vantrel::context
