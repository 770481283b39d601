// The state codec against arbitrary bytes. Besides crashes, leaks and hangs
// (the sanitizers' and libFuzzer's part), every accepted input must decode to
// a record the plug-in can stand behind, and writing that record and reading
// it back must give the same record.

#include "PluginProcessor.h"
#include "StateCodec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
namespace state = vantrel::tovo::state;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "tovo_fuzz_state: %s\n", what);
    std::abort();
}

bool sameRecord (const state::Record& a, const state::Record& b)
{
    return a.tree.isEquivalentTo (b.tree) && a.editorScale == b.editorScale && a.presetName == b.presetName
           && a.presetValues == b.presetValues;
}

void checkAccepted (const state::Record& record, const state::ParameterRanges& ranges)
{
    const int scale = record.editorScale;
    if (scale != 75 && scale != 100 && scale != 125 && scale != 150)
        fail ("editor scale outside the four sizes");
    if (record.presetName.length() > state::maxPresetNameLength)
        fail ("preset name longer than 80 characters");
    for (const auto& value : record.presetValues)
        if (value && ! (*value >= 0.0f && *value <= 1.0f))
            fail ("a preset reference value outside 0 to 1");

    // Each parameter's child: one (autogain repaired if missing), in range.
    for (const auto& range : ranges)
    {
        int found = 0;
        for (const auto& child : record.tree)
        {
            if (child.getProperty ("id").toString() != range.id)
                continue;
            double value = 0.0;
            if (! state::parseNumber (child.getProperty ("value").toString(), value) || value < range.start || value > range.end)
                fail ("a parameter value outside its range");
            ++found;
        }
        if (found != 1)
            fail ("a parameter without exactly one value");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto ranges = TovoProcessor::parameterRanges();

    const auto record = state::decode (data, (int) std::min<std::size_t> (size, 0x7fffffff), ranges);
    if (! record)
        return 0;

    checkAccepted (*record, ranges);

    juce::MemoryBlock written;
    if (! state::encode (*record, written))
        fail ("an accepted record could not be written");
    const auto again = state::decode (written.getData(), (int) written.getSize(), ranges);
    if (! again)
        fail ("a state written from an accepted record was rejected");
    if (! sameRecord (*record, *again))
        fail ("writing and reading back changed the record");
    return 0;
}
