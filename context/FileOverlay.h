#pragma once

// An in-window file browser for saving and loading: a dimmed layer over a
// host component with a panel that lists a folder and takes a typed name or
// path. What a commit does is the owner's callback, which answers with an
// error text or with nothing.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantrel::context
{

// A regular file, or a link to one: something that can be read to its end
// without blocking (not a pipe, a device, a folder or a broken link).
bool isRegularFile (const juce::File& file);

class FileOverlay : public juce::Component,
                    public juce::ListBoxModel
{
public:
    using CommitFunction = std::function<juce::String (const juce::File&)>;

    FileOverlay();
    ~FileOverlay() override;

    void open (juce::Component& host, juce::String title, juce::File folder, juce::String wildcard,
               bool save, CommitFunction onCommit);
    void dismiss();
    void perform();
    void refresh();

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    // Read by tests and by owners that want to know where the user is.
    const juce::File& currentFolder() const noexcept { return folder; }
    const juce::Array<juce::File>& listedEntries() const noexcept { return entries; }
    bool isOverwriteArmed() const noexcept { return overwriteArmed; }

    juce::ListBox& list() noexcept { return fileList; }
    juce::TextEditor& name() noexcept { return nameField; }
    juce::Label& status() noexcept { return statusLabel; }
    juce::Label& folderPath() noexcept { return folderLabel; }
    juce::TextButton& commit() noexcept { return commitButton; }
    juce::TextButton& close() noexcept { return closeButton; }
    juce::TextButton& up() noexcept { return upButton; }

private:
    void nameChanged();
    juce::String commitText() const;
    void setText (juce::Label& label, const juce::String& text);

    juce::String title;
    juce::String wildcard;
    juce::File folder;
    bool saveMode = false;
    bool overwriteArmed = false;
    juce::Array<juce::File> entries;
    juce::ListBox fileList { "Files", this };
    juce::TextEditor nameField;
    juce::Label statusLabel;
    juce::Label folderLabel;
    juce::TextButton commitButton;
    juce::TextButton closeButton { "CLOSE" };
    juce::TextButton upButton { "UP" };
    CommitFunction onCommit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileOverlay)
};

} // namespace vantrel::context
