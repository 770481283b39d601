#pragma once

// The processed signal of one file kept exactly (32-bit float) on disk
// beside its output, so that delivery can read it again pass after pass
// without holding the file in memory or running the processor again.
// Its name is removed as soon as the file is made: the data goes with the
// object, or with the process however it ends. Should the process die in
// between, the name is a temporary's (TemporaryOutput::removeStale).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovorender
{

class Spool
{
public:
    // Beside `target`, for `channels` channels; null with the reason in `error`.
    static std::unique_ptr<Spool> create (const std::string& target, int channels, std::string& error);
    ~Spool();
    Spool (const Spool&) = delete;
    Spool& operator= (const Spool&) = delete;

    // Appends `frames` frames, one pointer per channel; false on a failed
    // write (see error()).
    bool write (const float* const* channels, int frames);

    // Reading starts again from the first frame; false on a failed write of
    // what was still buffered.
    bool rewind();

    // Up to `frames` frames into one buffer per channel: fewer only at the
    // end, or on an error (see error()).
    int read (float* const* channels, int frames);

    std::int64_t frames() const noexcept { return written; }
    const std::string& error() const noexcept { return firstError; }

private:
    Spool (int descriptor, int channels, std::string target);
    bool flush();
    bool fail (const std::string& what, int error);

    int fd;
    int channelCount;
    std::string targetPath;
    std::vector<float> buffer;  // interleaved frames
    std::size_t buffered = 0;   // samples in the buffer
    std::size_t readAt = 0;     // reading: the next sample in the buffer
    std::int64_t written = 0;   // frames appended
    std::uint64_t fileBytes = 0, readBytes = 0;
    bool reading = false;
    std::string firstError;
};

} // namespace tovorender
