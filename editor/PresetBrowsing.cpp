// Preset files, the preset menu, previous/next stepping and the main menu.

#include "PluginEditor.h"
#include "PresetFile.h"

#include <algorithm>


namespace
{
juce::String helpText()
{
    return juce::StringArray {
        "Peak Reduction controls compression. Gain sets the manual output level.",
        "Switch left for Compress, right for Limit. Click a label or drag the metal lever sideways.",
        "Auto Gain matches average input and processed levels; Gain is stored and disabled while active. It is not a peak limiter.",
        "Character adds colour. Mix blends the original signal. Sidechain HPF reduces low-frequency sensitivity.",
        "Drag to adjust; Shift for fine control. Double-click a value to type, or a knob to reset. Enter commits; Escape cancels.",
        juce::String ("Vantrel Audio  /  ") + TOVO_SUPPORT_EMAIL,
    }.joinIntoString ("\n\n");
}
// A menu callback that carries the choice out on a later message, when the
// menu is gone; by then the editor may have been closed, and the choice is
// dropped.
template <typename Handle>
std::function<void (int)> deferredChoice (TovoEditor& editor, Handle handle)
{
    return [safe = juce::Component::SafePointer<TovoEditor> (&editor), handle] (int result)
    {
        juce::MessageManager::callAsync ([safe, handle, result]
        {
            if (auto* e = safe.getComponent())
                handle (*e, result);
        });
    };
}
} // namespace

juce::File TovoEditor::presetFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Vantrel Audio")
        .getChildFile ("Tovo")
        .getChildFile ("Presets");
}

juce::Array<juce::File> TovoEditor::presetFiles() const
{
    juce::Array<juce::File> files;
    for (const auto& f : presetFolder().findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileName().matchesWildcard ("*.tovo", true) && vantrel::context::isRegularFile (f))
            files.add (f);

    // Case-blind, character by character, whatever the platform's own rule.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().toUpperCase().compare (b.getFullPathName().toUpperCase()) < 0; });
    return files;
}

juce::String TovoEditor::loadPreset (const juce::File& file)
{
    juce::MemoryBlock data;
    switch (vantrel::tovo::readPresetFile (file, data))
    {
        case vantrel::tovo::PresetRead::tooLarge:
            return "This file is too large to be a Tovo preset.";
        case vantrel::tovo::PresetRead::unreadable:
            return "Could not read the file \"" + file.getFileName() + "\".";
        case vantrel::tovo::PresetRead::notAFile:
            return "This is not a valid Tovo preset.";
        case vantrel::tovo::PresetRead::read:
            break;
    }

    if (! processor.restoreState (data.getData(), (int) data.getSize()))
        return "This is not a valid Tovo preset.";

    makeCurrent (file);
    updateAutoGain();
    return {};
}

void TovoEditor::makeCurrent (const juce::File& file)
{
    processor.rememberPreset (file.getFileNameWithoutExtension());
    steps.loaded = file;
    steps.failed = juce::File();
}

void TovoEditor::fileDialog (bool save)
{
    valueEditor.cancel();
    fileOverlay.open (surface, save ? "TOVO / SAVE PRESET" : "TOVO / LOAD PRESET", presetFolder(), "*.tovo", save,
                      [this, save] (const juce::File& file) -> juce::String
                      {
                          if (! save)
                              return loadPreset (file);

                          juce::MemoryBlock state;
                          processor.getStateInformation (state);
                          if (! file.replaceWithData (state.getData(), state.getSize()))
                              return "Could not save here. Choose a writable folder.";
                          makeCurrent (file);
                          return {};
                      });
}

juce::PopupMenu TovoEditor::presetMenu (const juce::Array<juce::File>& files)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addItem (1, "Init");
    for (int k = 0; k < files.size(); ++k)
        menu.addItem (k + 2, files.getReference (k).getFileNameWithoutExtension());
    return menu;
}

std::function<void (int)> TovoEditor::presetChoiceHandler (juce::Array<juce::File> files)
{
    return deferredChoice (*this, [files] (TovoEditor& editor, int result) { editor.presetChosen (files, result); });
}

void TovoEditor::presetChosen (const juce::Array<juce::File>& files, int result)
{
    if (result == 1)
    {
        processor.resetToInit();
    }
    else if (result >= 2 && result <= files.size() + 1)
    {
        const auto message = loadPreset (files[result - 2]);
        if (message.isNotEmpty())
        {
            showInfo ("TOVO / PRESET", message);
            return;
        }
    }
    updateAutoGain();
    giveAwayKeyboardFocus();
}

// Menus open inside the surface, so they take the panel's scale like
// everything else on it.
juce::PopupMenu::Options TovoEditor::menuOptions (juce::Component& target)
{
    return juce::PopupMenu::Options().withTargetComponent (&target).withParentComponent (&surface);
}

void TovoEditor::showPresets (juce::Component& target)
{
    const auto files = presetFiles();
    presetMenu (files).showMenuAsync (menuOptions (target), presetChoiceHandler (files));
}

int TovoEditor::stepOrigin (const juce::Array<juce::File>& files, int delta) const
{
    const auto caption = processor.presetCaption();
    const auto current = caption.upToFirstOccurrenceOf (" *", false, false);
    const auto isCurrent = [&caption] (const juce::File& file)
    {
        const auto name = file.getFileNameWithoutExtension().substring (0, vantrel::tovo::state::maxPresetNameLength);
        return caption == name || caption == name + " *";
    };

    // A press that failed on a file hands its place on to the next press in
    // the same direction, so a bad file cannot stop the arrows.
    if (steps.failed != juce::File() && delta == steps.failedDirection && current == steps.failedFrom)
        if (const int index = files.indexOf (steps.failed); index >= 0)
            return index + 1;

    // The file loaded here, even if the record keeps only part of its name.
    if (steps.loaded != juce::File() && isCurrent (steps.loaded))
        if (const int index = files.indexOf (steps.loaded); index >= 0)
            return index + 1;

    // Otherwise by name: the last file with the current name, or Init.
    int position = 0;
    for (int i = 0; i < files.size(); ++i)
        if (files.getReference (i).getFileNameWithoutExtension() == current)
            position = i + 1;
    return position;
}

void TovoEditor::presetStep (int delta)
{
    const auto files = presetFiles();
    const int count = files.size();
    const int next = (count + delta + stepOrigin (files, delta) + 1) % (count + 1);
    const auto from = processor.presetCaption().upToFirstOccurrenceOf (" *", false, false);

    steps.failed = juce::File();
    if (next == 0)
    {
        processor.resetToInit();
    }
    else if (const auto message = loadPreset (files[next - 1]); message.isNotEmpty())
    {
        steps.failed = files[next - 1];
        steps.failedDirection = delta;
        steps.failedFrom = from;
        showInfo ("TOVO / PRESET", message);
    }

    updateAutoGain();
}

void TovoEditor::showInfo (const juce::String& title, const juce::String& body)
{
    infoOverlay.title = title;
    infoOverlay.body = body;
    auto* parent = surface.getParentComponent() != nullptr ? surface.getParentComponent() : &surface;
    parent->addAndMakeVisible (infoOverlay);
    infoOverlay.setBounds (surface.getLocalBounds());
    infoOverlay.setTransform (surface.getTransform());
    infoOverlay.toFront (true);
    infoOverlay.repaint();
    focusCloseButton (10);
}

void TovoEditor::focusCloseButton (int triesLeft)
{
    // A window that is between losing and regaining the keyboard focus (a menu
    // has just closed) refuses the grab and later hands the focus back to
    // whatever had it before; keep asking until CLOSE holds it, so that Return
    // and Escape reach the panel.
    // Off screen (no window yet) there is no focus to take.
    if (triesLeft <= 0 || ! infoOverlay.isShowing() || infoOverlay.closeButton.hasKeyboardFocus (false))
        return;
    infoOverlay.closeButton.grabKeyboardFocus();
    juce::Timer::callAfterDelay (50, [safe = juce::Component::SafePointer<TovoEditor> (this), triesLeft]
    {
        if (auto* editor = safe.getComponent())
            editor->focusCloseButton (triesLeft - 1);
    });
}

juce::PopupMenu TovoEditor::mainMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addItem (1, "Reset to Init", true, false);
    menu.addSeparator();
    menu.addItem (2, "Help / About Tovo", true, false);
    return menu;
}

std::function<void (int)> TovoEditor::menuChoiceHandler()
{
    return deferredChoice (*this, [] (TovoEditor& editor, int result) { editor.menuChosen (result); });
}

void TovoEditor::menuChosen (int result)
{
    if (result == 1)
    {
        processor.resetToInit();
        updateAutoGain();
        giveAwayKeyboardFocus();
    }
    else if (result == 2)
    {
        showInfo ("TOVO / OPTICAL LEVELER", helpText());
    }
    else
    {
        giveAwayKeyboardFocus();
    }
}

void TovoEditor::showMenu()
{
    if (auto* key = findKey ("menu"))
        mainMenu().showMenuAsync (menuOptions (*key), menuChoiceHandler());
}
