#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#if JUCE_MAC || JUCE_IOS
 #include <xlocale.h>
#endif

namespace
{
const juce::Identifier stateType { "PivelState" };
const juce::Identifier schemaKey { "schema" };
const juce::Identifier editorScaleKey { "editorScale" };
const juce::Identifier presetNameKey { "presetName" };
const juce::Identifier idKey { "id" };
const juce::Identifier valueKey { "value" };
constexpr int schemaVersion = 1;

juce::Identifier presetValueKey (int index)
{
    return juce::Identifier ("presetValue" + juce::String (index));
}

int repairEditorScale (int scale) noexcept
{
    return (scale == 100 || scale == 125 || scale == 150) ? scale : 75;
}

// JUCE's XML reader trusts its input. On malformed text it can step past the
// end of the buffer (bad UTF-8), loop for ever (error recovery, processing
// instructions before text) or recurse without bound (nesting, entities
// declared in a DOCTYPE). A state is therefore checked, before the reader sees
// it, to be well-formed UTF-8 and well-formed XML of a plain shape: an
// optional XML declaration at the start, one root element, comments, CDATA,
// the five predefined and numeric character references, no DOCTYPE and no
// other processing instructions, elements nested at most maxXmlDepth deep
// (a real state nests two). Whatever passes is read by JUCE without error.
constexpr int maxXmlDepth = 32;

bool wellFormedUtf8 (const unsigned char* text, size_t size) noexcept
{
    for (size_t i = 0; i < size;)
    {
        const unsigned char lead = text[i++];
        if (lead < 0x80)
            continue;
        const int extra = (lead >= 0xc2 && lead <= 0xdf) ? 1 : (lead >= 0xe0 && lead <= 0xef) ? 2 : (lead >= 0xf0 && lead <= 0xf4) ? 3 : -1;
        if (extra < 0 || size - i < (size_t) extra)
            return false;
        for (int k = 0; k < extra; ++k)
            if ((text[i++] & 0xc0) != 0x80)
                return false;
    }
    return true;
}

class XmlShape
{
public:
    XmlShape (const char* textToCheck, size_t numBytes) noexcept : text (textToCheck), size (numBytes) {}

    bool wellFormed() noexcept
    {
        skipSpace();
        if (startsWith ("<?xml") && pos + 5 < size && isSpace (text[pos + 5]) && ! skipPast ("?>"))
            return false;
        if (! skipMisc() || ! startTag())
            return false;
        while (depth > 0)
            if (! contentItem())
                return false;
        return skipMisc() && pos == size;
    }

private:
    static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    static bool isNameChar (char c) noexcept { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith (const char* prefix) const noexcept
    {
        const size_t length = std::strlen (prefix);
        return pos + length <= size && std::memcmp (text + pos, prefix, length) == 0;
    }

    bool skipPast (const char* terminator) noexcept
    {
        const size_t length = std::strlen (terminator);
        for (; pos + length <= size; ++pos)
            if (std::memcmp (text + pos, terminator, length) == 0)
            {
                pos += length;
                return true;
            }
        return false;
    }

    bool skipSpace() noexcept
    {
        const size_t start = pos;
        while (pos < size && isSpace (text[pos]))
            ++pos;
        return pos > start;
    }

    // White space and comments, before and after the root element.
    bool skipMisc() noexcept
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return true;
            pos += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name (size_t& start, size_t& length) noexcept
    {
        start = pos;
        if (pos >= size || ! isNameStart (text[pos]))
            return false;
        while (pos < size && isNameChar (text[pos]))
            ++pos;
        length = pos - start;
        return true;
    }

    // &amp; &lt; &gt; &quot; &apos; or a numeric reference. The writer escapes
    // every non-ASCII code point it finds in a string, also a lone surrogate or
    // a value past U+10FFFF decoded from a malformed file name, so any code a
    // string can hold (up to 0x3FFFFF) is taken back; only 0 is refused.
    bool reference() noexcept
    {
        for (const char* entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith (entity))
            {
                pos += std::strlen (entity);
                return true;
            }
        if (! startsWith ("&#"))
            return false;
        pos += 2;
        const bool hex = pos < size && text[pos] == 'x';
        pos += hex ? 1 : 0;
        long code = 0;
        int digits = 0;
        for (; pos < size && text[pos] != ';'; ++pos, ++digits)
        {
            const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[pos]);
            if (digit < 0 || (! hex && digit > 9) || digits >= 8)
                return false;
            code = code * (hex ? 16 : 10) + digit;
        }
        if (pos >= size || digits == 0 || code < 1 || code > 0x3fffff)
            return false;
        ++pos;
        return true;
    }

    bool startTag() noexcept
    {
        if (! startsWith ("<"))
            return false;
        ++pos;
        size_t start = 0, length = 0;
        if (! name (start, length))
            return false;

        for (;;)
        {
            const bool spaced = skipSpace();
            if (startsWith ("/>"))
            {
                pos += 2;
                return true;
            }
            if (startsWith (">"))
            {
                ++pos;
                if (depth >= maxXmlDepth)
                    return false;
                open[depth++] = { start, length };
                return true;
            }

            size_t attributeStart = 0, attributeLength = 0;
            if (! spaced || ! name (attributeStart, attributeLength))
                return false;
            skipSpace();
            if (! startsWith ("="))
                return false;
            ++pos;
            skipSpace();
            if (pos >= size || (text[pos] != '"' && text[pos] != '\''))
                return false;
            const char quote = text[pos++];
            while (pos < size && text[pos] != quote)
            {
                if (text[pos] == '<')
                    return false;
                if (text[pos] == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                    ++pos;
            }
            if (pos >= size)
                return false;
            ++pos;
        }
    }

    bool endTag() noexcept
    {
        pos += 2;
        size_t start = 0, length = 0;
        if (! name (start, length))
            return false;
        const auto& expected = open[depth - 1];
        if (length != expected.length || std::memcmp (text + start, text + expected.start, length) != 0)
            return false;
        skipSpace();
        if (! startsWith (">"))
            return false;
        ++pos;
        --depth;
        return true;
    }

    // One piece of an open element's content.
    bool contentItem() noexcept
    {
        if (pos >= size)
            return false;
        if (text[pos] == '&')
            return reference();
        if (text[pos] != '<')
        {
            ++pos;
            return true;
        }
        if (startsWith ("<!--"))
        {
            pos += 4;
            return skipPast ("-->");
        }
        if (startsWith ("<![CDATA["))
        {
            pos += 9;
            return skipPast ("]]>");
        }
        if (startsWith ("</"))
            return endTag();
        return startTag(); // refuses "<!" and "<?"
    }

    struct Span
    {
        size_t start, length;
    };

    const char* text;
    size_t size;
    size_t pos = 0;
    Span open[maxXmlDepth] {};
    int depth = 0;
};

// The text that getXmlFromBinary would parse: at most the length field's
// bytes, up to the first zero byte.
bool xmlTextSafeToParse (const void* blob, int blobSize) noexcept
{
    if (blobSize <= 8)
        return true; // getXmlFromBinary reads nothing
    const auto length = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (blob, 4)));
    if (length <= 0)
        return true;
    const auto* text = static_cast<const char*> (blob) + 8;
    const auto size = strnlen (text, static_cast<size_t> (juce::jmin (length, blobSize - 8)));
    return wellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), size) && XmlShape (text, size).wellFormed();
}

// XML forbids an attribute name twice on one element, but JUCE's reader keeps
// both: the value tree then reads the first and writes back the last, so the
// state applied and the state saved afterwards would differ.
bool attributeNamesUnique (const juce::ValueTree& tree)
{
    std::vector<const void*> names;
    names.reserve ((size_t) tree.getNumProperties());
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).getCharPointer().getAddress()); // pooled: one address per name
    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return false;

    for (const auto& child : tree)
        if (! attributeNamesUnique (child))
            return false;
    return true;
}

// strtod in the "C" locale: a host that switched the process to a locale with
// a decimal comma must not make every saved state unreadable.
double strtodC (const char* text, char** end) noexcept
{
#if JUCE_WINDOWS
    static const _locale_t cLocale = _create_locale (LC_NUMERIC, "C");
    return _strtod_l (text, end, cLocale);
#else
    static const locale_t cLocale = newlocale (LC_NUMERIC_MASK, "C", (locale_t) nullptr);
    return cLocale != (locale_t) nullptr ? strtod_l (text, end, cLocale) : std::strtod (text, end);
#endif
}

// A value text must be a complete decimal number: strtod has to consume all
// of it, so a unit or a trailing blank rejects it.
bool parseValueText (const juce::String& text, double& result)
{
    if (text.isEmpty())
        return false;

    const char* begin = text.toRawUTF8();
    char* end = nullptr;
    result = strtodC (begin, &end);
    return end != begin && *end == '\0' && std::isfinite (result);
}

// Checks the children that carry the parameter's ID: each value must parse and
// lie within the range, and there must be exactly one of them (none is
// allowed only for autogain, which older states lack).
bool parameterChildrenValid (const juce::ValueTree& root, const juce::RangedAudioParameter& parameter)
{
    const auto& id = parameter.getParameterID();
    const auto& range = parameter.getNormalisableRange();
    int matches = 0;

    for (const auto& child : root)
    {
        if (child.getProperty (idKey).toString() != id)
            continue;

        double value = 0.0;
        if (! parseValueText (child.getProperty (valueKey).toString(), value))
            return false;
        if (value < static_cast<double> (range.start) || value > static_cast<double> (range.end))
            return false;
        ++matches;
    }

    return matches == 1 || (matches == 0 && id == "autogain");
}
} // namespace

const std::array<const char*, TovoProcessor::numParameters> TovoProcessor::parameterIds {
    "input", "reduction", "output", "character", "mix", "sidechain", "limit", "bypass", "autogain"
};

TovoProcessor::TovoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, makeLayout())
{
    for (size_t i = 0; i < rawParameters.size(); ++i)
        rawParameters[i] = parameters.getRawParameterValue (parameterIds[i]);

    rememberPreset ("Init");
    setLatencySamples (vantrel::tovo::Engine::latency);
}

TovoProcessor::~TovoProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TovoProcessor::makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addReal = [&layout] (const char* id, const char* name, float start, float end, float step,
                              float defaultValue, const char* label)
    {
        auto attributes = juce::AudioParameterFloatAttributes().withLabel (label);
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, juce::NormalisableRange<float> (start, end, step, 1.0f),
            defaultValue, attributes));
    };

    addReal ("input", "Input", -18.0f, 18.0f, 0.01f, 0.0f, "dB");
    addReal ("reduction", "Peak Reduction", 0.0f, 100.0f, 0.01f, 25.0f, "");
    addReal ("output", "Gain", -24.0f, 18.0f, 0.01f, 0.0f, "dB");
    addReal ("character", "Character", 0.0f, 100.0f, 0.01f, 30.0f, "");
    addReal ("mix", "Mix", 0.0f, 100.0f, 0.01f, 100.0f, "%");
    addReal ("sidechain", "Sidechain HPF", 20.0f, 180.0f, 0.1f, 60.0f, "Hz");

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { "limit", 1 }, "Mode", juce::StringArray { "Compress", "Limit" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "autogain", 1 }, "Auto Gain", false));

    return layout;
}

//==============================================================================
vantrel::tovo::Parameters TovoProcessor::readParameters (bool forceBypass) const noexcept
{
    float raw[numParameters];
    for (size_t i = 0; i < rawParameters.size(); ++i)
        raw[i] = rawParameters[i]->load (std::memory_order_relaxed);

    vantrel::tovo::Parameters p;
    p.inputDb = raw[0];
    p.peakReduction = raw[1];
    p.outputDb = raw[2];
    p.character = raw[3];
    p.mix = raw[4];
    p.sidechainHz = raw[5];
    p.limit = raw[6] >= 0.5f;
    p.bypass = forceBypass || raw[7] >= 0.5f;
    p.autoGain = raw[8] >= 0.5f;
    return p;
}

void TovoProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate, readParameters (false));
    outputMeter.store (0.0f);
    inputMeter.store (0.0f);
    reductionMeter.store (0.0f);
}

void TovoProcessor::reset()
{
    engine.reset();
}

template <typename Sample>
void TovoProcessor::render (juce::AudioBuffer<Sample>& buffer, bool forceBypass) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    engine.setParameters (readParameters (forceBypass));

    const int channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    const int samples = buffer.getNumSamples();

    if (channels >= 1 && samples >= 1)
    {
        Sample* const* data = buffer.getArrayOfWritePointers();
        Sample* left = data != nullptr ? data[0] : nullptr;
        Sample* right = (data != nullptr && channels >= 2) ? data[1] : nullptr;

        if constexpr (std::is_same_v<Sample, double>)
        {
            if (left != nullptr)
                engine.processBlock (left, right != nullptr ? right : left, left, right, samples);
        }
        else if (left != nullptr)
        {
            // Widened to double once, in pieces that fit on the stack.
            constexpr int pieceFrames = 4 * vantrel::tovo::Engine::chunkFrames;
            double wideLeft[pieceFrames], wideRight[pieceFrames];
            for (int start = 0; start < samples; start += pieceFrames)
            {
                const int n = juce::jmin (pieceFrames, samples - start);
                std::copy (left + start, left + start + n, wideLeft);
                if (right != nullptr)
                    std::copy (right + start, right + start + n, wideRight);

                engine.processBlock (wideLeft, right != nullptr ? wideRight : wideLeft, wideLeft,
                                     right != nullptr ? wideRight : nullptr, n);

                std::transform (wideLeft, wideLeft + n, left + start, [] (double x) { return static_cast<Sample> (x); });
                if (right != nullptr)
                    std::transform (wideRight, wideRight + n, right + start, [] (double x) { return static_cast<Sample> (x); });
            }
        }
    }

    for (int ch = juce::jmin (channels, 2); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, samples);

    reductionMeter.store (static_cast<float> (engine.meterReductionDb()), std::memory_order_relaxed);
    inputMeter.store (static_cast<float> (engine.meterInputPeak()), std::memory_order_relaxed);
    outputMeter.store (static_cast<float> (engine.meterOutputPeak()), std::memory_order_relaxed);
}

void TovoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, false);
}

void TovoProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, false);
}

void TovoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, true);
}

void TovoProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, true);
}

bool TovoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == input;
}

juce::AudioProcessorParameter* TovoProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* TovoProcessor::createEditor()
{
    return new TovoEditor (*this);
}

//==============================================================================
void TovoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (schemaKey, schemaVersion, nullptr);
    state.setProperty (editorScaleKey, static_cast<int> (editorScale.load()), nullptr);

    {
        const juce::ScopedLock lock (presetLock);
        state.setProperty (presetNameKey, presetName, nullptr);
        for (int i = 0; i < numParameters; ++i)
            state.setProperty (presetValueKey (i), static_cast<double> (presetValues[(size_t) i]), nullptr);
    }

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TovoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A rejected state leaves everything as it was; the host gets no message.
    restoreState (data, sizeInBytes);
}

bool TovoProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Every check comes before any change, so a rejection touches nothing.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxStateBytes)
        return false;

    if (! xmlTextSafeToParse (data, sizeInBytes))
        return false;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    if (xml->getTagName() != stateType.toString() || xml->getIntAttribute (schemaKey.toString(), -1) != schemaVersion)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || ! attributeNamesUnique (tree))
        return false;

    const auto& all = getParameters();
    for (auto* base : all)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (parameter == nullptr || ! parameterChildrenValid (tree, *parameter))
            return false;
    }

    // Children the reader does not know are kept, but their values must be numbers.
    for (const auto& child : tree)
    {
        if (! child.hasProperty (valueKey))
            continue;
        const auto value = static_cast<double> (child.getProperty (valueKey));
        if (! std::isfinite (value))
            return false;
    }

    // Accepted: from here on nothing can fail.
    if (! tree.getChildWithProperty (idKey, "autogain").isValid())
    {
        juce::ValueTree autoGain ("PARAM");
        autoGain.setProperty (idKey, "autogain", nullptr);
        autoGain.setProperty (valueKey, 0.0, nullptr);
        tree.appendChild (autoGain, nullptr);
    }

    parameters.replaceState (tree);

    editorScale.exchange (repairEditorScale (xml->getIntAttribute (editorScaleKey.toString(), 75)));

    const juce::ScopedLock lock (presetLock);
    presetName = xml->getStringAttribute (presetNameKey.toString(), "Init").substring (0, maxPresetNameLength);
    for (int i = 0; i < numParameters && i < all.size(); ++i)
    {
        const auto key = presetValueKey (i).toString();
        presetValues[(size_t) i] = xml->hasAttribute (key) ? static_cast<float> (xml->getDoubleAttribute (key))
                                                           : all[i]->getValue();
    }
    return true;
}

void TovoProcessor::rememberPreset (const juce::String& name)
{
    const auto& all = getParameters();
    const juce::ScopedLock lock (presetLock);
    presetName = name.substring (0, maxPresetNameLength);
    for (int i = 0; i < numParameters && i < all.size(); ++i)
        presetValues[(size_t) i] = all[i]->getValue();
}

juce::String TovoProcessor::presetCaption() const
{
    const auto& all = getParameters();
    const juce::ScopedLock lock (presetLock);

    for (int i = 0; i < numParameters && i < all.size(); ++i)
    {
        const float difference = std::abs (all[i]->getValue() - presetValues[(size_t) i]);
        if (static_cast<double> (difference) > 0.00001) // false for NaN
            return presetName + " *";
    }
    return presetName;
}

void TovoProcessor::resetToInit()
{
    for (auto* parameter : getParameters())
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
    rememberPreset ("Init");
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovoProcessor();
}
