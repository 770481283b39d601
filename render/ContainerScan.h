#pragma once

// What a WAV, RF64 or AIFF header claims, read chunk by chunk: where the
// samples start, how many the header promises, and the chunks worth
// carrying over. Readers of the samples compare the claim with the file.

#include "Metadata.h"

#include <cstdint>
#include <functional>

namespace tovorender
{

struct ContainerScan
{
    enum class Kind
    {
        other, // not a container this knows (FLAC, or damaged)
        riff,
        rf64,
        aiff
    };
    Kind kind = Kind::other;

    std::uint64_t dataOffset = 0;     // first byte of the samples
    std::uint64_t dataSizeOffset = 0; // where the data chunk's size field is
    std::uint64_t declaredBytes = 0;  // what the data chunk's size says
    std::int64_t declaredFrames = -1; // -1 when the header gives no length
    bool streamed = false;            // size fields 0xFFFFFFFF: written to a pipe
    bool unfinished = false;          // size fields 0: the writer never came back to them
    unsigned blockAlign = 0;          // bytes per frame

    Metadata chunks; // bext, iXML and LIST/INFO bodies of a WAV
};

// Reads `size` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool (std::uint64_t offset, void* data, std::size_t size)>;

ContainerScan scanContainer (const ReadAt& readAt, std::uint64_t fileSize);

} // namespace tovorender
