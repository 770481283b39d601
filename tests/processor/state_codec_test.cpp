// The state codec on its own, without a processor: the number reader in any
// locale, the repairs a decoded record carries, and writing a record back.

#include "PluginProcessor.h"
#include "StateCodec.h"
#include "processor_support.h"

#include <gtest/gtest.h>

namespace state = vantrel::tovo::state;

namespace
{
// Parses the XML text and stores it in JUCE's binary XML form, the form decode reads. Text that
// does not parse gives an empty block rather than a failure, so a test can hand decode nothing at
// all.
juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Decodes against the processor's own parameter ranges, so any clamping a decoded record carries
// follows the ranges the processor uses.
std::optional<state::Record> decode (const juce::MemoryBlock& block)
{
    return state::decode (block.getData(), (int) block.getSize(), TovoProcessor::parameterRanges());
}

// A state with every parameter child, with extra root attributes and children.
juce::String stateText (const juce::String& rootAttributes, const juce::String& extraChildren = {})
{
    juce::String children;
    for (const auto* id : TovoProcessor::parameterIds)
        children << "<PARAM id=\"" << id << "\" value=\"" << (juce::String (id) == "sidechain" ? "60" : "0") << "\"/>";
    // The schema attribute comes first and is always 1. Callers add their own attributes after it,
    // and children after the parameters.
    return "<PivelState schema=\"1\" " + rootAttributes + ">" + children + extraChildren + "</PivelState>";
}
} // namespace

// The reader keeps one rule set whatever the C library's numeric locale. It accepts leading
// whitespace and an exponent. It refuses trailing whitespace or text, a decimal comma even under
// de_DE, an empty string, infinity, NaN and any value that overflows a double.
TEST (StateCodec, ReadsNumbersByTheSameRulesInAnyLocale)
{
    const struct { const char* text; bool accepted; double value; } cases[] = {
        { "-6.5", true, -6.5 },   { " \t-6.5", true, -6.5 }, { "1.5e1", true, 15.0 }, { "0", true, 0.0 },
        { "-6,5", false, 0.0 },   { "-6.5 ", false, 0.0 },   { "-6.5 dB", false, 0.0 }, { "", false, 0.0 },
        { "inf", false, 0.0 },    { "nan", false, 0.0 },     { "1e999", false, 0.0 },   { "loud", false, 0.0 },
    };

    for (const char* locale : { "C", "de_DE.UTF-8" })
    {
        const tovotest::ScopedNumericLocale scoped (locale);
        // A missing locale is reported as a failure, not skipped, so the locale half of the test
        // cannot pass unseen.
        if (! scoped.active)
        {
            ADD_FAILURE() << "the locale " << locale << " is not installed (./run test generates de_DE.UTF-8)";
            continue;
        }
        for (const auto& c : cases)
        {
            // The sentinel 123.0 is neither a case's value nor zero, so a refusal that wrote
            // anything at all would show.
            double value = 123.0;
            EXPECT_EQ (state::parseNumber (c.text, value), c.accepted) << locale << ": '" << c.text << "'";
            EXPECT_EQ (value, c.accepted ? c.value : 123.0) << locale << ": '" << c.text << "' (a refusal leaves the result alone)";
        }
    }
}

TEST (StateCodec, DecodedRecordCarriesTheRepairsAndWritesBackToItself)
{
    // An editorScale of 110 is expected back as 75, and a 90-character name is cut to 80
    // characters. presetValue2 fills slot 2 of presetValues. An unknown attribute and an unknown
    // child must survive in the tree.
    const auto record = decode (blobOf (stateText ("editorScale=\"110\" presetName=\"" + juce::String::repeatedString ("n", 90)
                                                   + "\" presetValue2=\"0.25\" vendorNote=\"kept\"",
                                                   "<NOTE text=\"kept\"/>")));
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->editorScale, 75);
    EXPECT_EQ (record->presetName, juce::String::repeatedString ("n", 80));
    EXPECT_EQ (record->presetValues[2], std::optional<float> (0.25f));
    EXPECT_FALSE (record->presetValues[0].has_value()) << "absent reference values stay absent";
    EXPECT_TRUE (record->tree.getChildWithProperty ("id", "autogain").isValid());
    EXPECT_EQ (record->tree.getProperty ("vendorNote").toString(), "kept");
    EXPECT_TRUE (record->tree.getChildWithName ("NOTE").isValid());
    EXPECT_FALSE (record->tree.hasProperty ("presetName")) << "what the record holds is not also in the tree";

    // Encoding the repaired record and decoding it again must give the same tree and fields. The
    // repairs are stable, and a second decode changes nothing.
    juce::MemoryBlock written;
    ASSERT_TRUE (state::encode (*record, written));
    const auto again = decode (written);
    ASSERT_TRUE (again.has_value());
    EXPECT_TRUE (again->tree.isEquivalentTo (record->tree));
    EXPECT_EQ (again->editorScale, record->editorScale);
    EXPECT_EQ (again->presetName, record->presetName);
    EXPECT_EQ (again->presetValues, record->presetValues);
}
