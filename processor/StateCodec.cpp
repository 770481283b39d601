#include "StateCodec.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if JUCE_MAC || JUCE_IOS
 #include <xlocale.h>
#endif

namespace vantrel::tovo::state
{

// Kept from the first release on; see the header.
const juce::Identifier rootType { "PivelState" };

namespace
{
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
// Text inside elements (a note a user wrote into a preset, CDATA) has no
// place in a ValueTree; it is dropped here rather than handed to fromXml,
// which treats it as a programming error.
void removeTextElements (juce::XmlElement& xml)
{
    xml.deleteAllTextElements();
    for (auto* child : xml.getChildIterator())
        removeTextElements (*child);
}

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
// a decimal comma must not make saved states unreadable or typing impossible.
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

// Checks the children that carry the parameter's ID: each value must parse and
// lie within the range, and there must be exactly one of them (none is
// allowed only for autogain, which older states lack).
bool parameterChildrenValid (const juce::ValueTree& root, const ParameterRange& range)
{
    int matches = 0;
    for (const auto& child : root)
    {
        if (child.getProperty (idKey).toString() != range.id)
            continue;

        double value = 0.0;
        if (! parseNumber (child.getProperty (valueKey).toString(), value) || value < range.start || value > range.end)
            return false;
        ++matches;
    }

    return matches == 1 || (matches == 0 && std::strcmp (range.id, "autogain") == 0);
}
} // namespace

int repairEditorScale (int percent) noexcept
{
    return (percent == 100 || percent == 125 || percent == 150) ? percent : 75;
}

bool parseNumber (const juce::String& text, double& result)
{
    if (text.isEmpty())
        return false;

    const char* begin = text.toRawUTF8();
    char* end = nullptr;
    const double value = strtodC (begin, &end);
    if (end == begin || *end != '\0' || ! std::isfinite (value))
        return false;
    result = value;
    return true;
}

std::optional<Record> decode (const void* data, int sizeInBytes, const ParameterRanges& ranges)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxBytes)
        return std::nullopt;

    if (! xmlTextSafeToParse (data, sizeInBytes))
        return std::nullopt;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return std::nullopt;

    if (xml->getTagName() != rootType.toString() || xml->getIntAttribute (schemaKey.toString(), -1) != schemaVersion)
        return std::nullopt;

    Record record;
    removeTextElements (*xml);
    record.tree = juce::ValueTree::fromXml (*xml);
    if (! record.tree.isValid() || ! attributeNamesUnique (record.tree))
        return std::nullopt;

    for (const auto& range : ranges)
        if (! parameterChildrenValid (record.tree, range))
            return std::nullopt;

    // Children the reader does not know are kept, but their values must be numbers.
    for (const auto& child : record.tree)
    {
        double value = 0.0;
        if (child.hasProperty (valueKey) && ! parseNumber (child.getProperty (valueKey).toString(), value))
            return std::nullopt;
    }

    // Reference values are normalised: a number from 0 to 1, or absent.
    for (int i = 0; i < numParameters; ++i)
    {
        const auto key = presetValueKey (i).toString();
        if (! xml->hasAttribute (key))
            continue;
        double value = 0.0;
        if (! parseNumber (xml->getStringAttribute (key), value) || value < 0.0 || value > 1.0)
            return std::nullopt;
        record.presetValues[(size_t) i] = static_cast<float> (value);
    }

    // Accepted; what follows are the documented repairs.
    if (! record.tree.getChildWithProperty (idKey, "autogain").isValid())
    {
        juce::ValueTree autoGain ("PARAM");
        autoGain.setProperty (idKey, "autogain", nullptr);
        autoGain.setProperty (valueKey, 0.0, nullptr);
        record.tree.appendChild (autoGain, nullptr);
    }

    record.editorScale = repairEditorScale (xml->getIntAttribute (editorScaleKey.toString(), 75));
    record.presetName = xml->getStringAttribute (presetNameKey.toString(), "Init").substring (0, maxPresetNameLength);

    // What the record holds is no longer the tree's business: the writer
    // puts it back from the record.
    for (const auto& key : { schemaKey, editorScaleKey, presetNameKey })
        record.tree.removeProperty (key, nullptr);
    for (int i = 0; i < numParameters; ++i)
        record.tree.removeProperty (presetValueKey (i), nullptr);
    return record;
}

bool encode (const Record& record, juce::MemoryBlock& destination)
{
    auto tree = record.tree.createCopy();
    tree.setProperty (schemaKey, schemaVersion, nullptr);
    tree.setProperty (editorScaleKey, record.editorScale, nullptr);
    tree.setProperty (presetNameKey, record.presetName, nullptr);
    for (int i = 0; i < numParameters; ++i)
        if (const auto& value = record.presetValues[(size_t) i])
            tree.setProperty (presetValueKey (i), static_cast<double> (*value), nullptr);

    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;
    juce::AudioProcessor::copyXmlToBinary (*xml, destination);
    return true;
}

} // namespace vantrel::tovo::state
