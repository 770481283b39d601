// Writes the fuzzer's seed corpus into the given folder: valid states as the
// plug-in saves them, and broken ones of the kinds restoreState must refuse.

#include "PluginProcessor.h"

#include <iostream>

namespace
{
juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::XmlElement* child (juce::XmlElement& root, const char* id)
{
    // Returns the first child whose id matches, or nullptr; the callers use the result directly,
    // so every id they pass must exist in the default state.
    for (auto* element : root.getChildIterator())
        if (element->getStringAttribute ("id") == id)
            return element;
    return nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    // The program takes exactly one argument, the output folder; anything else is a usage error
    // with exit code 2.
    if (argc != 2)
    {
        std::cerr << "usage: tovo_fuzz_seeds <folder>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    // A relative folder is resolved against the working directory and created if it is missing.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    folder.createDirectory();

    const auto write = [&folder] (const char* name, const juce::MemoryBlock& block) {
        if (! folder.getChildFile (name).replaceWithData (block.getData(), block.getSize()))
            std::cerr << "cannot write " << name << "\n";
    };

    TovoProcessor fresh;
    juce::MemoryBlock defaults;
    fresh.getStateInformation (defaults);
    write ("valid-defaults", defaults);

    TovoProcessor moved;
    // Some settings change before rememberPreset is called and some after it, so the current
    // values need not match those present when the preset name was set.
    moved.parameters.getParameter ("input")->setValueNotifyingHost (0.2f);
    moved.parameters.getParameter ("limit")->setValueNotifyingHost (1.0f);
    moved.rememberPreset ("Drum Bus");
    moved.parameters.getParameter ("mix")->setValueNotifyingHost (0.5f);
    moved.editorScale.store (150);
    juce::MemoryBlock modified;
    moved.getStateInformation (modified);
    write ("valid-modified", modified);

    // If the defaults cannot be read back as XML, no variant can be built and the program exits
    // with 1.
    const auto base = juce::AudioProcessor::getXmlFromBinary (defaults.getData(), (int) defaults.getSize());
    if (base == nullptr)
        return 1;
    const auto variant = [&] (const char* name, auto&& change) {
        // Each variant edits its own copy, so every seed differs from the defaults in one change
        // only.
        juce::XmlElement xml (*base);
        change (xml);
        write (name, blobOf (xml));
    };

    variant ("valid-no-autogain", [] (juce::XmlElement& x) { x.removeChildElement (child (x, "autogain"), true); });
    variant ("valid-unknown-child", [] (juce::XmlElement& x) {
        auto* extra = x.createNewChildElement ("PARAM");
        extra->setAttribute ("id", "extra");
        extra->setAttribute ("value", "0.5");
    });
    variant ("valid-no-preset", [] (juce::XmlElement& x) {
        x.removeAttribute ("presetName");
        // Removes presetValue0 through presetValue8 along with the name.
        for (int i = 0; i < 9; ++i)
            x.removeAttribute ("presetValue" + juce::String (i));
    });
    variant ("broken-tag", [] (juce::XmlElement& x) { x.setTagName ("Other"); });
    variant ("broken-schema", [] (juce::XmlElement& x) { x.setAttribute ("schema", 2); });
    variant ("broken-unit", [] (juce::XmlElement& x) { child (x, "input")->setAttribute ("value", "-3.5 dB"); });
    variant ("broken-range", [] (juce::XmlElement& x) { child (x, "input")->setAttribute ("value", "19"); });
    variant ("broken-nan", [] (juce::XmlElement& x) { child (x, "output")->setAttribute ("value", "nan"); });
    variant ("broken-duplicate", [] (juce::XmlElement& x) {
        auto* twin = x.createNewChildElement ("PARAM");
        twin->setAttribute ("id", "mix");
        twin->setAttribute ("value", "50");
    });
    variant ("broken-missing", [] (juce::XmlElement& x) { x.removeChildElement (child (x, "bypass"), true); });
    variant ("broken-scale", [] (juce::XmlElement& x) { x.setAttribute ("editorScale", 110); });

    // These three damage the binary wrapper rather than the XML: the first byte is changed, the
    // blob is cut to half its length, and bytes 4 to 7 are set to zero.
    juce::MemoryBlock magic (defaults);
    static_cast<char*> (magic.getData())[0] = 'X';
    write ("broken-magic", magic);
    juce::MemoryBlock truncated (defaults.getData(), defaults.getSize() / 2);
    write ("broken-truncated", truncated);
    juce::MemoryBlock zeroLength (defaults);
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    write ("broken-zero-length", zeroLength);
    return 0;
}
