// The saved state: the blob's bytes, restoreState's all-or-nothing checks,
// the repairs it makes, and the current-preset record with its caption.

#include "processor_support.h"

#include <functional>

using namespace tovotest;

namespace
{
// The saved state as the host gets it, in a fresh block.
juce::MemoryBlock stateOf (TovoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Parses a blob with JUCE's own binary-XML reader, so the format is checked against how JUCE reads
// it.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Frames XML the way JUCE does; states from sourceXml pass through it and restore, so it matches
// what the processor accepts.
juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// Unlike setStateInformation, restoreState reports whether the state was taken.
bool restore (TovoProcessor& p, const juce::MemoryBlock& block)
{
    return p.restoreState (block.getData(), (int) block.getSize());
}

// The first child whose id matches exactly, or null.
juce::XmlElement* childWithId (juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// A missing child fails the test instead of quietly leaving the valid value in place.
void setValueText (juce::XmlElement& root, const char* id, const char* text)
{
    if (auto* child = childWithId (root, id))
        child->setAttribute ("value", text);
    else
        ADD_FAILURE() << "no child " << id;
}

// Does nothing when the child is absent; otherwise deletes it.
void removeChild (juce::XmlElement& root, const char* id)
{
    if (auto* child = childWithId (root, id))
        root.removeChildElement (child, true);
}

// A null value leaves the value attribute out, for cases that test a missing value.
juce::XmlElement* addParam (juce::XmlElement& root, const char* id, const char* value)
{
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", id);
    if (value != nullptr)
        child->setAttribute ("value", value);
    return child;
}

void padTo (juce::MemoryBlock& block, size_t size)
{
    block.setSize (size, true); // pads with zero bytes after the text's own zero
}

// Normalised 0 to 1 values, in parameter order.
std::vector<float> valuesOf (TovoProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Everything a restore may change, to show that a rejection changed nothing.
struct Snapshot
{
    // Includes the whole saved state, so a change to parts that no parameter shows, such as the
    // preset record or kept unknown children, also counts.
    explicit Snapshot (TovoProcessor& p)
        : values (valuesOf (p)), scale (p.editorScale.load()), caption (p.presetCaption()), state (stateOf (p)) {}

    std::vector<float> values;
    int scale;
    juce::String caption;
    juce::MemoryBlock state;
};

void expectUnchanged (TovoProcessor& p, const Snapshot& before, const std::string& what)
{
    EXPECT_EQ (valuesOf (p), before.values) << what;
    EXPECT_EQ (p.editorScale.load(), before.scale) << what;
    EXPECT_EQ (p.presetCaption(), before.caption) << what;
    // Compared byte for byte, so even a reordering of the written text counts as a change.
    EXPECT_TRUE (stateOf (p) == before.state) << what << ": the saved state differs";
}

// A processor in a state of its own: moved parameters, a larger editor and
// a modified preset, so that any partial restore would show.
void makeDistinct (TovoProcessor& p)
{
    setReal (p, "input", 2.5f);
    setReal (p, "reduction", 44.0f);
    setReal (p, "mix", 70.0f);
    setReal (p, "autogain", 1.0f);
    // The preset is remembered after four moves, so those become its reference values; moving
    // character afterwards marks it modified, giving "Mine *".
    p.rememberPreset ("Mine");
    setReal (p, "character", 12.0f);
    p.editorScale.store (125);
}

// A valid state from a fresh processor with a few values changed.
std::unique_ptr<juce::XmlElement> sourceXml()
{
    // A reduction of 61 is what later tests read back as proof that the state was actually
    // applied.
    TovoProcessor source;
    setReal (source, "reduction", 61.0f);
    setReal (source, "sidechain", 95.5f);
    setReal (source, "limit", 1.0f);
    auto xml = xmlOf (stateOf (source));
    // ADD_FAILURE rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void.
    if (xml == nullptr)
        ADD_FAILURE() << "no XML from a saved state";
    return xml;
}
} // namespace

//==============================================================================
TEST (ProcessorState, BlobHasMagicLengthTextAndTrailingZero)
{
    TovoProcessor p;
    setReal (p, "output", -6.0f);
    p.editorScale.store (150);
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();
    // The framing is 4 bytes of magic, a 4-byte little-endian text length, the text and one zero
    // byte, 9 bytes in all: a 300-byte text gives a 309-byte blob.
    ASSERT_GT (size, 9u);

    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    const auto length = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ ((size_t) length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    // The text must be one line with no zero byte inside, beginning with the declaration and the
    // root tag.
    const std::string text (reinterpret_cast<const char*> (bytes + 8), (size_t) length);
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "one line";
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PivelState ", 0), 0u) << text;

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PivelState");
    EXPECT_EQ (xml->getStringAttribute ("schema"), "1");
    EXPECT_EQ (xml->getStringAttribute ("editorScale"), "150");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Init");
    // presetValue0 to presetValue8 line up with the parameters by index; a fresh processor's
    // reference values are its defaults.
    for (int i = 0; i < 9; ++i)
    {
        const auto key = "presetValue" + juce::String (i);
        ASSERT_TRUE (xml->hasAttribute (key)) << key;
        EXPECT_EQ ((float) xml->getDoubleAttribute (key), p.getParameters()[i]->getDefaultValue()) << key;
    }

    // A fresh processor writes one PARAM child per parameter and nothing else.
    EXPECT_EQ (xml->getNumChildElements(), 9);
    for (const auto* id : TovoProcessor::parameterIds)
    {
        auto* child = childWithId (*xml, id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), getReal (p, id)) << id;
    }
}

TEST (ProcessorState, RoundTripReproducesEverything)
{
    // Everything makeDistinct sets, plus two more moves and scale 150, must come back, and b's
    // saved bytes must equal a's.
    TovoProcessor a;
    makeDistinct (a);
    setReal (a, "sidechain", 133.3f);
    setReal (a, "limit", 1.0f);
    a.editorScale.store (150);
    ASSERT_EQ (a.presetCaption(), "Mine *");

    const auto saved = stateOf (a);
    TovoProcessor b;
    ASSERT_TRUE (restore (b, saved));
    EXPECT_EQ (valuesOf (b), valuesOf (a));
    for (const auto* id : TovoProcessor::parameterIds)
        EXPECT_EQ (getReal (b, id), getReal (a, id)) << id;
    EXPECT_EQ (b.editorScale.load(), 150);
    EXPECT_EQ (b.presetCaption(), "Mine *");
    EXPECT_TRUE (stateOf (b) == saved);

    // Through the host's call too.
    TovoProcessor c;
    // setStateInformation returns nothing, so its effect is checked through the parameters and the
    // caption.
    c.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (valuesOf (c), valuesOf (a));
    EXPECT_EQ (c.presetCaption(), "Mine *");
}

//==============================================================================
// Every rejected state leaves parameters, editor scale, caption and the whole
// saved state exactly as they were.
TEST (ProcessorState, RejectsInvalidStatesWithoutChangingAnything)
{
    using Xml = juce::XmlElement;
    // Each case turns valid XML from sourceXml into a blob: edit wraps a change to the XML and
    // then frames it, while the other cases damage the framed bytes.
    struct Case { const char* name; std::function<juce::MemoryBlock (Xml&)> make; };
    const auto edit = [] (std::function<void (Xml&)> change) {
        return [change] (Xml& xml) { change (xml); return blobOf (xml); };
    };

    // In the framing cases, byte 7 is the high byte of the little-endian length, so 0x80 there
    // makes it negative, and "only a header" claims 5 bytes of text with none present. A parameter
    // value must parse completely, be finite and lie in its range; an unknown child's value must
    // parse too; a duplicate or missing child fails the whole state.
    const Case cases[] = {
        { "one byte over the size limit", [] (Xml& xml) { auto b = blobOf (xml); padTo (b, 2097153); return b; } },
        { "wrong magic", [] (Xml& xml) { auto b = blobOf (xml); static_cast<char*> (b.getData())[0] = 'X'; return b; } },
        { "zero length field", [] (Xml& xml) { auto b = blobOf (xml); std::memset (static_cast<char*> (b.getData()) + 4, 0, 4); return b; } },
        { "negative length field", [] (Xml& xml) { auto b = blobOf (xml); static_cast<unsigned char*> (b.getData())[7] = 0x80; return b; } },
        { "truncated text", [] (Xml& xml) { auto b = blobOf (xml); b.setSize (b.getSize() / 2); return b; } },
        { "only a header", [] (Xml&) { juce::MemoryBlock b ("VC2!\x05\0\0\0\0", 9); return b; } },
        { "not XML", [] (Xml&) { const char text[] = "VC2!\x06\0\0\0hello\0"; return juce::MemoryBlock (text, sizeof (text) - 1); } },
        { "other root tag", edit ([] (Xml& x) { x.setTagName ("TovoState"); }) },
        { "root tag in other case", edit ([] (Xml& x) { x.setTagName ("pivelstate"); }) },
        { "missing schema", edit ([] (Xml& x) { x.removeAttribute ("schema"); }) },
        { "schema 2", edit ([] (Xml& x) { x.setAttribute ("schema", 2); }) },
        { "schema 0", edit ([] (Xml& x) { x.setAttribute ("schema", 0); }) },
        { "value with a unit", edit ([] (Xml& x) { setValueText (x, "input", "-3.5 dB"); }) },
        { "value with a trailing blank", edit ([] (Xml& x) { setValueText (x, "input", "-3.5 "); }) },
        { "empty value", edit ([] (Xml& x) { setValueText (x, "input", ""); }) },
        { "missing value", edit ([] (Xml& x) { childWithId (x, "input")->removeAttribute ("value"); }) },
        { "value inf", edit ([] (Xml& x) { setValueText (x, "input", "inf"); }) },
        { "value nan", edit ([] (Xml& x) { setValueText (x, "output", "nan"); }) },
        { "value overflowing to inf", edit ([] (Xml& x) { setValueText (x, "mix", "1e999"); }) },
        { "value not a number", edit ([] (Xml& x) { setValueText (x, "character", "loud"); }) },
        { "input one unit above its range", edit ([] (Xml& x) { setValueText (x, "input", "19"); }) },
        { "input one unit below its range", edit ([] (Xml& x) { setValueText (x, "input", "-19"); }) },
        { "sidechain above its range", edit ([] (Xml& x) { setValueText (x, "sidechain", "180.5"); }) },
        { "reduction below its range", edit ([] (Xml& x) { setValueText (x, "reduction", "-0.01"); }) },
        { "choice index 2", edit ([] (Xml& x) { setValueText (x, "limit", "2"); }) },
        { "switch value 1.5", edit ([] (Xml& x) { setValueText (x, "bypass", "1.5"); }) },
        { "duplicate mix", edit ([] (Xml& x) { addParam (x, "mix", "50"); }) },
        { "duplicate autogain", edit ([] (Xml& x) { addParam (x, "autogain", "1"); }) },
        // A reader that skipped a bad child instead of refusing the state
        // would take these: one valid reduction is left, and autogain may be
        // missing.
        { "second reduction far above its range", edit ([] (Xml& x) { addParam (x, "reduction", "500"); }) },
        { "autogain 2", edit ([] (Xml& x) { setValueText (x, "autogain", "2"); }) },
        { "missing input", edit ([] (Xml& x) { removeChild (x, "input"); }) },
        { "missing bypass", edit ([] (Xml& x) { removeChild (x, "bypass"); }) },
        { "id in other case", edit ([] (Xml& x) { childWithId (x, "input")->setAttribute ("id", "Input"); }) },
        { "unknown child with value nan", edit ([] (Xml& x) { addParam (x, "extra", "nan"); }) },
        { "unknown child with value inf", edit ([] (Xml& x) { addParam (x, "extra", "-inf"); }) },
        { "unknown child with a word for a value", edit ([] (Xml& x) { addParam (x, "extra", "loud"); }) },
        { "unknown child with an empty value", edit ([] (Xml& x) { addParam (x, "extra", ""); }) },
        { "preset value nan", edit ([] (Xml& x) { x.setAttribute ("presetValue3", "nan"); }) },
        { "preset value a word", edit ([] (Xml& x) { x.setAttribute ("presetValue0", "loud"); }) },
        { "preset value with a unit", edit ([] (Xml& x) { x.setAttribute ("presetValue0", "0.5 dB"); }) },
        { "preset value above 1", edit ([] (Xml& x) { x.setAttribute ("presetValue8", "1.5"); }) },
        { "preset value below 0", edit ([] (Xml& x) { x.setAttribute ("presetValue4", "-0.01"); }) },
    };

    for (const auto& c : cases)
    {
        // A fresh processor and fresh XML for each case, since the lambdas change the XML in
        // place.
        TovoProcessor p;
        makeDistinct (p);
        const Snapshot before (p);
        auto xml = sourceXml();
        ASSERT_NE (xml, nullptr);
        const auto block = c.make (*xml);
        EXPECT_FALSE (restore (p, block)) << c.name;
        expectUnchanged (p, before, c.name);
    }

    // Calls that must be refused before anything is read.
    TovoProcessor p;
    makeDistinct (p);
    const Snapshot before (p);
    const auto valid = blobOf (*sourceXml());
    // Null data and zero or negative sizes are refused; setStateInformation with size 0 must
    // likewise change nothing.
    EXPECT_FALSE (p.restoreState (nullptr, 100));
    EXPECT_FALSE (p.restoreState (valid.getData(), 0));
    EXPECT_FALSE (p.restoreState (valid.getData(), -5));
    p.setStateInformation (valid.getData(), 0);
    expectUnchanged (p, before, "null or empty data");
}

TEST (ProcessorState, AcceptsValidVariants)
{
    using Xml = juce::XmlElement;
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock (Xml&)> make;
        std::function<void (TovoProcessor&)> check;
    };
    const auto edit = [] (std::function<void (Xml&)> change) {
        return [change] (Xml& xml) { change (xml); return blobOf (xml); };
    };
    // Builds a check that reads back the restored input value.
    const auto inputIs = [] (float expected) {
        return [expected] (TovoProcessor& p) { EXPECT_EQ (getReal (p, "input"), expected); };
    };

    // Leading white space and exponent notation are accepted, and the range ends, -18 and 18,
    // count as in range, unlike 19 and -19 among the rejected cases.
    const Case cases[] = {
        { "input -3.5", edit ([] (Xml& x) { setValueText (x, "input", "-3.5"); }), inputIs (-3.5f) },
        { "leading white space", edit ([] (Xml& x) { setValueText (x, "input", " \t-3.5"); }), inputIs (-3.5f) },
        { "exponent notation", edit ([] (Xml& x) { setValueText (x, "input", "1.5e1"); }), inputIs (15.0f) },
        { "range end", edit ([] (Xml& x) { setValueText (x, "input", "18"); }), inputIs (18.0f) },
        { "range start", edit ([] (Xml& x) { setValueText (x, "input", "-18.0"); }), inputIs (-18.0f) },
        { "exactly the size limit",
          [] (Xml& xml) { auto b = blobOf (xml); padTo (b, 2097152); return b; },
          [] (TovoProcessor& p) { EXPECT_EQ (getReal (p, "reduction"), 61.0f); } },
        { "children in another order",
          [] (Xml& xml) {
              // Moves the first child to the end; values are still found by id.
              auto* first = xml.getFirstChildElement();
              xml.removeChildElement (first, false);
              xml.addChildElement (first);
              return blobOf (xml);
          },
          [] (TovoProcessor& p) { EXPECT_EQ (getReal (p, "limit"), 1.0f); } },
        { "unknown child kept",
          edit ([] (Xml& x) {
              // An unknown child with an extra attribute, and an unknown root attribute, must both
              // be written back by the next save.
              addParam (x, "extra", "0.5")->setAttribute ("note", "kept");
              x.setAttribute ("vendorNote", "kept too");
          }),
          [] (TovoProcessor& p) {
              const auto saved = xmlOf (stateOf (p));
              ASSERT_NE (saved, nullptr);
              auto* extra = childWithId (*saved, "extra");
              ASSERT_NE (extra, nullptr);
              EXPECT_EQ (extra->getDoubleAttribute ("value"), 0.5);
              EXPECT_EQ (extra->getStringAttribute ("note"), "kept");
              EXPECT_EQ (saved->getStringAttribute ("vendorNote"), "kept too");
          } },
        { "unknown child without value", edit ([] (Xml& x) { x.createNewChildElement ("NOTE")->setAttribute ("text", "x"); }),
          [] (TovoProcessor& p) { EXPECT_EQ (getReal (p, "sidechain"), 95.5f); } },
        { "missing autogain turns Auto Gain off",
          edit ([] (Xml& x) { removeChild (x, "autogain"); }),
          [] (TovoProcessor& p) {
              // A missing autogain is repaired to 0 rather than rejected, and the next save writes
              // the child.
              EXPECT_EQ (getReal (p, "autogain"), 0.0f);
              const auto saved = xmlOf (stateOf (p));
              ASSERT_NE (saved, nullptr);
              EXPECT_NE (childWithId (*saved, "autogain"), nullptr);
          } },
        { "no preset entries",
          edit ([] (Xml& x) {
              // With no preset name and no reference values, the caption is a plain "Init" without
              // a star, although sourceXml moved three values away from their defaults.
              removeChild (x, "autogain");
              x.removeAttribute ("presetName");
              for (int i = 0; i < 9; ++i)
                  x.removeAttribute ("presetValue" + juce::String (i));
          }),
          [] (TovoProcessor& p) {
              EXPECT_EQ (p.presetCaption(), "Init");
              EXPECT_EQ (getReal (p, "autogain"), 0.0f);
          } },
        { "preset values at both ends of their range",
          edit ([] (Xml& x) { x.setAttribute ("presetValue0", "0"); x.setAttribute ("presetValue1", " 1.0"); }),
          [] (TovoProcessor& p) { EXPECT_TRUE (p.presetCaption().endsWith (" *")); } },
        { "preset values differing from the values",
          edit ([] (Xml& x) { x.setAttribute ("presetName", "Vocal"); x.setAttribute ("presetValue1", 0.1); }),
          [] (TovoProcessor& p) { EXPECT_EQ (p.presetCaption(), "Vocal *"); } },
        { "over-long preset name",
          edit ([] (Xml& x) { x.setAttribute ("presetName", juce::String::repeatedString ("abcde", 20)); }),
          [] (TovoProcessor& p) {
              // The source state's parameters differ from its reference values.
              EXPECT_EQ (p.presetCaption(), juce::String::repeatedString ("abcde", 16) + " *");
          } },
        { "no editor scale", edit ([] (Xml& x) { x.removeAttribute ("editorScale"); }),
          [] (TovoProcessor& p) { EXPECT_EQ (p.editorScale.load(), 75); } },
    };

    // SCOPED_TRACE labels any failure inside a check with the case name.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TovoProcessor p;
        makeDistinct (p);
        auto xml = sourceXml();
        ASSERT_NE (xml, nullptr);
        ASSERT_TRUE (restore (p, c.make (*xml)));
        c.check (p);
    }
}

TEST (ProcessorState, EditorScaleIsRestoredOrRepaired)
{
    // Any text other than the four sizes, including one that is no number, is repaired to 75 while
    // the rest of the state is still accepted, unlike a bad parameter value.
    const std::pair<const char*, int> cases[] = {
        { "75", 75 }, { "100", 100 }, { "125", 125 }, { "150", 150 },
        { "110", 75 }, { "0", 75 }, { "-100", 75 }, { "huge", 75 },
    };
    for (const auto& [text, expected] : cases)
    {
        TovoProcessor p;
        // Starts at 125, so restoring or repairing to 75 shows as a change.
        p.editorScale.store (125);
        auto xml = sourceXml();
        xml->setAttribute ("editorScale", text);
        ASSERT_TRUE (restore (p, blobOf (*xml))) << text;
        EXPECT_EQ (p.editorScale.load(), expected) << text;
    }
}

//==============================================================================
TEST (ProcessorPreset, CaptionMarksAnyMovedParameter)
{
    TovoProcessor p;
    EXPECT_EQ (p.presetCaption(), "Init");

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        const float start = range.convertFrom0to1 (ranged->getDefaultValue());
        // One interval up from the default, or one down when up would pass the range end, so every
        // parameter gets a legal value other than its default.
        const float moved = start + range.interval <= range.end ? start + range.interval : start - range.interval;

        ranged->setValueNotifyingHost (range.convertTo0to1 (moved));
        EXPECT_EQ (p.presetCaption(), "Init *") << ranged->getParameterID();
        // Returning to the default clears the star: the caption compares current values with the
        // reference values, not with a record of past changes.
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
        EXPECT_EQ (p.presetCaption(), "Init") << ranged->getParameterID();
    }

    p.rememberPreset ("Bass");
    EXPECT_EQ (p.presetCaption(), "Bass");
    setReal (p, "mix", 99.99f);
    EXPECT_EQ (p.presetCaption(), "Bass *");
    // Remembering takes the present values as the new reference, so the star goes.
    p.rememberPreset ("Bass 2");
    EXPECT_EQ (p.presetCaption(), "Bass 2") << "remembering takes the present values";
}

TEST (ProcessorPreset, ResetToInitRestoresDefaultsWithOneGestureEach)
{
    // Records begin and end indices and counts value changes, to show that the reset wraps each
    // parameter in a gesture of its own.
    struct GestureCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begins.push_back (index); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ends.push_back (index); }
        std::vector<int> begins, ends;
        int changes = 0;
    };

    TovoProcessor p;
    makeDistinct (p);
    setReal (p, "bypass", 1.0f);
    setReal (p, "limit", 1.0f);
    ASSERT_EQ (p.presetCaption(), "Mine *");

    GestureCounter counter;
    p.addListener (&counter);
    p.resetToInit();
    p.removeListener (&counter);

    const std::vector<int> order { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    // Indices 0 to 8 in order, one begin and one end each, with nine value changes in all.
    EXPECT_EQ (counter.begins, order);
    EXPECT_EQ (counter.ends, order);
    EXPECT_EQ (counter.changes, 9);
    for (auto* parameter : p.getParameters())
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (50);
    EXPECT_EQ (p.presetCaption(), "Init");
    // The scale keeps the 125 set by makeDistinct.
    EXPECT_EQ (p.editorScale.load(), 125) << "the editor size is not a parameter";
}

TEST (ProcessorPreset, RememberedNameIsCutTo80Characters)
{
    TovoProcessor p;
    const auto longName = juce::String::repeatedString ("0123456789", 10);
    p.rememberPreset (longName);
    EXPECT_EQ (p.presetCaption(), longName.substring (0, 80));
    const auto saved = xmlOf (stateOf (p));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("presetName"), longName.substring (0, 80));
    // The program name stays "Init"; it does not follow the remembered preset name.
    EXPECT_EQ (p.getProgramName (0), "Init");

    // Characters, not bytes: a name of 90 two-byte characters keeps 80 of them.
    const auto wide = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 90);
    p.rememberPreset (wide);
    // Length counts characters, so 80 of the 90 two-byte characters remain.
    EXPECT_EQ (p.presetCaption().length(), 80);
}

// JUCE's XML reader trusts its input: it steps past the end of malformed
// UTF-8, loops for ever on a processing instruction before text, expands
// DOCTYPE entities into markup and recurses per nesting level. Such texts are refused before they reach it, and nothing changes.
TEST (ProcessorState, RefusesTextsTheXmlReaderCannotSafelyRead)
{
    // Frames any text as a saved blob is framed (a header integer, the length, the text and a zero
    // byte) without going through XmlElement, so malformed text reaches restoreState exactly as
    // written.
    const auto blobOfText = [] (const std::string& text) {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        // Flushing trims the block to the bytes written before it is returned.
        out.flush();
        return block;
    };
    const auto validText = [] {
        // A valid state as one line, so patterns such as presetName="Init" and reduction's
        // value="61.0" can be found and replaced.
        return sourceXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    };
    const auto replaced = [] (std::string text, const std::string& from, const std::string& to) {
        // A missing pattern fails the test instead of leaving the text unchanged and valid.
        const auto at = text.find (from);
        if (at == std::string::npos)
            ADD_FAILURE() << "no " << from;
        else
            text.replace (at, from.size(), to);
        return text;
    };
    const auto repeated = [] (const std::string& part, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += part;
        return text;
    };
    // A root start tag carrying only the schema, for the cases built from nesting alone.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PivelState schema=\"1\">";

    struct Case { const char* name; std::string text; };
    // Any DOCTYPE is refused, even a harmless one, and so is any attribute given twice. The
    // unclosed nesting uses (2097152 - 200) / 3 = 698984 tags of 3 bytes, 2096952 bytes, which
    // with the 62-byte head and 9 bytes of framing stays under the size limit, so only its depth
    // can get it refused.
    const Case rejected[] = {
        { "a byte that starts no UTF-8 sequence", replaced (validText(), "presetName=\"Init\"", "presetName=\"In\xff\xff\xff" "it\"") },
        { "a lone continuation byte", replaced (validText(), "presetName=\"Init\"", "presetName=\"In\x80it\"") },
        { "a sequence cut by the end of the text", validText() + "\xe2\x82" },
        { "a DOCTYPE entity carrying deep nesting",
          replaced (replaced (validText(), "?> <PivelState", "?> <!DOCTYPE PivelState [<!ENTITY e \"" + repeated ("<a>", 100000) + "\">]> <PivelState"),
                    "</PivelState>", "&e;</PivelState>") },
        { "a root attribute given twice", replaced (validText(), "presetName=\"Init\"", "presetName=\"Init\" presetName=\"Other\"") },
        { "a value given twice", replaced (validText(), "value=\"61.0\"", "value=\"61.0\" value=\"150\"") },
        { "a value given twice, once in base64", replaced (validText(), "value=\"61.0\"", "value=\"61.0\" base64:value=\"0.\"") },
        { "a processing instruction before text in an element",
          replaced (validText(), "</PivelState>", "<?pi x?>text</PivelState>") },
        { "a second declaration", replaced (validText(), "</PivelState>", "<?xml version=\"1.0\"?></PivelState>") },
        { "text after an attribute error, as JUCE recovers from it",
          replaced (validText(), "</PivelState>", "<PARAM id=\"x\"y=\"1\"/><?xml version=\"1.0\"?>0</PivelState>") },
        { "an end tag that does not match", replaced (validText(), "</PivelState>", "</Pivel>") },
        { "an unquoted attribute value", replaced (validText(), "schema=\"1\"", "schema=1") },
        { "a stray ampersand", replaced (validText(), "presetName=\"Init\"", "presetName=\"Init & Co\"") },
        { "a reference to no character", replaced (validText(), "presetName=\"Init\"", "presetName=\"&#0;\"") },
        { "text after the root element", validText() + "tail" },
        { "a raw < in an attribute value", replaced (validText(), "presetName=\"Init\"", "presetName=\"<a>\"") },
        { "a harmless DOCTYPE", replaced (validText(), "?> <PivelState", "?> <!DOCTYPE PivelState> <PivelState") },
        { "nesting to the size limit, unclosed", head + repeated ("<a>", (2097152 - 200) / 3) },
        { "nesting closed again", head + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</PivelState>" },
        { "nesting hidden from a naive scan in quotes", head + repeated ("<a b=\"/>\">", 50000) },
    };
    for (const auto& c : rejected)
    {
        TovoProcessor p;
        makeDistinct (p);
        const Snapshot before (p);
        // Each refused text must leave the processor exactly as makeDistinct left it.
        EXPECT_FALSE (restore (p, blobOfText (c.text))) << c.name;
        expectUnchanged (p, before, c.name);
    }

    // Comments, CDATA, character references and well-formed multi-byte UTF-8 pass, including
    // markup inside comments or escaped in quotes.
    const Case accepted[] = {
        { "the text as written", validText() },
        { "multi-byte characters", replaced (validText(), "presetName=\"Init\"", "presetName=\"C\xc3\xa9line \xe2\x82\xac \xf0\x9f\x8e\xb8\"") },
        { "references and CDATA",
          replaced (replaced (validText(), "presetName=\"Init\"", "presetName=\"&#233;t&#xe9; &amp; &lt;&gt;\""),
                    "</PivelState>", "<NOTE><![CDATA[<not markup>]]>&apos;</NOTE></PivelState>") },
        { "a comment before the root", replaced (validText(), "?> <PivelState", "?> <!-- saved by hand --> <PivelState") },
        { "a comment with markup in it", replaced (validText(), "</PivelState>", "<!-- <a><b><!DOCTYPE> --></PivelState>") },
        { "escaped markup in quotes", replaced (validText(), "presetName=\"Init\"", "presetName=\"&lt;a&gt;\" note='/>'") },
    };
    for (const auto& c : accepted)
    {
        TovoProcessor p;
        EXPECT_TRUE (restore (p, blobOfText (c.text))) << c.name;
        // A reduction of 61 shows that the state was applied, not only accepted.
        EXPECT_EQ (getReal (p, "reduction"), 61.0f) << c.name;
    }

    // Wide is fine: many unknown siblings do not count as depth.
    auto xml = sourceXml();
    // 2000 unknown children side by side on one level.
    for (int i = 0; i < 2000; ++i)
        addParam (*xml, "note", "1");
    TovoProcessor p;
    EXPECT_TRUE (restore (p, blobOf (*xml)));
}

// Whatever the processor saves it must take back: names with any characters
// the string can hold (the writer escapes them as numeric references, also
// those that are no valid XML character), and unknown content a restore kept.
TEST (ProcessorState, TakesBackEveryStateItWrote)
{
    // Builds a String from raw UTF-8 bytes, including the sequences the names below hold.
    const auto raw = [] (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); };
    const juce::String names[] = {
        "Quotes \" ' & <tags> `^~",
        "tab\tnew\nline\rcontrol\x01\x1f\x7f",
        raw ("C\xc3\xa9line \xe2\x82\xac \xf0\x9f\x8e\xb8 \xef\xbf\xbf"),
        raw ("lone surrogate \xed\xa0\x80 from a file name"),
        raw ("beyond Unicode \xf4\x90\x80\x80 \xff\xbf\xbf\xbf"),
    };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        TovoProcessor a;
        auto xml = sourceXml();
        ASSERT_NE (xml, nullptr);
        // An unknown child with an odd attribute name and two levels of children, plus a prefixed
        // root attribute, all kept through the restore and written again.
        auto* extra = addParam (*xml, "extra", "0.25");
        extra->setAttribute ("x-note.v2", name);
        extra->createNewChildElement ("DEEPER")->createNewChildElement ("DEEPEST")->setAttribute ("_k", "v");
        xml->setAttribute ("ns:vendor", "kept");
        setValueText (*xml, "input", " \t-3.5"); // kept as text, so written back with its white space
        ASSERT_TRUE (restore (a, blobOf (*xml)));
        // The name is remembered after the restore and mix is moved afterwards, so the caption
        // carries the star.
        a.rememberPreset (name);
        setReal (a, "mix", 35.0f);

        const auto saved = stateOf (a);
        TovoProcessor b;
        ASSERT_TRUE (restore (b, saved));
        EXPECT_EQ (b.presetCaption(), a.presetCaption());
        EXPECT_EQ (getReal (b, "mix"), 35.0f);
        EXPECT_EQ (getReal (b, "input"), -3.5f);
        // The second save must reproduce the first byte for byte, so nothing is lost or altered in
        // one write and read.
        EXPECT_TRUE (stateOf (b) == saved);
    }
}
