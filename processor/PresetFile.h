#pragma once

// Reading a preset file from disk: the one way the editor and the tools take
// a preset's bytes, so that no file can hang or exhaust the reader.

#include "StateCodec.h"

namespace vantrel::tovo
{
enum class PresetRead
{
    read,
    notAFile,  // missing, a folder, a pipe, a device
    tooLarge,
    unreadable
};

// Reads through a hard limit of one byte over the largest preset: no device,
// pipe or growing file can make the read unbounded, and opening one never
// waits for a writer. Links to regular files are followed.
PresetRead readPresetFile (const juce::File& file, juce::MemoryBlock& data);
} // namespace vantrel::tovo
