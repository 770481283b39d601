#pragma once

// The saved state's format on its own: pure functions from bytes to a
// decoded record or a rejection, and from a record back to bytes. The same
// bytes are the host's saved state and the whole of a preset file. Nothing
// here touches a processor; the processor applies a decoded record at once.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

namespace vantrel::tovo::state
{

constexpr int numParameters = 9;

// The largest state, and so the largest preset file, in bytes.
constexpr int maxBytes = 2097152;

constexpr int maxPresetNameLength = 80;

// The root element's type. Frozen: every saved host project and preset file
// carries this name, and a state under any other name is rejected.
extern const juce::Identifier rootType;

// A parameter's range in its own units, both ends allowed.
struct ParameterRange
{
    const char* id;
    double start, end;
};

// In the processor's parameter order, which is the preset values' order.
using ParameterRanges = std::array<ParameterRange, numParameters>;

struct Record
{
    juce::ValueTree tree;            // the parameters and unknown content; the fields below are not in it
    int editorScale = 75;            // one of the four sizes
    juce::String presetName { "Init" }; // at most maxPresetNameLength characters
    // Normalised reference values; an empty one means "the restored value".
    std::array<std::optional<float>, numParameters> presetValues {};
};

// 100, 125 and 150 stay; every other size becomes 75.
int repairEditorScale (int percent) noexcept;

// A complete decimal number as the C library reads it in the "C" locale,
// whatever locale the host has switched the process to: leading white space
// is allowed, anything left over (a unit, a blank) is not, and the result is
// finite. The one number reader for saved states and typed values.
bool parseNumber (const juce::String& text, double& result);

// Checks a state blob completely; the record when every check passes.
std::optional<Record> decode (const void* data, int sizeInBytes, const ParameterRanges& ranges);

// Writes a record as a state blob into `destination`; false (and
// `destination` untouched) only if the tree cannot be turned into XML.
bool encode (const Record& record, juce::MemoryBlock& destination);

} // namespace vantrel::tovo::state
