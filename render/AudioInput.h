#pragma once

// An audio file opened for reading through libsndfile, on a descriptor this
// opens itself: only regular files, never blocking on a FIFO or a device.
// The header is a claim and the bytes are the truth: where they differ
// (a streamed or unfinished WAV, a cut file) the audio that is there is
// read and the difference becomes a warning; a read or decoding error is
// an error, never silence.

#include "FileFormats.h"
#include "Metadata.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovorender
{

// libsndfile's name and version, as it gives them ("libsndfile-1.2.0").
std::string libsndfileVersion();

struct InputInfo
{
    FileFormat format = FileFormat::wav; // by content
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;                        // 32 for float
    std::int64_t frames = 0;             // what the file holds (FLAC: what its header says until read)
};

class AudioInput
{
public:
    // Null with the reason in `error`.
    static std::unique_ptr<AudioInput> open (const std::string& path, std::string& error);
    ~AudioInput();
    AudioInput (const AudioInput&) = delete;
    AudioInput& operator= (const AudioInput&) = delete;

    const InputInfo& info() const { return description; }
    const Metadata& metadata() const { return carried; }

    // Up to `frames` frames into one buffer per channel; fewer only at the
    // end of the audio or on an error (see error()).
    int read (float* const* channels, int frames);

    // Why reading stopped before the end, or "".
    const std::string& error() const { return readError; }

    // Where the header and the file disagree, each a sentence.
    const std::vector<std::string>& warnings() const { return notes; }

    struct Source; // the descriptor behind libsndfile's virtual I/O

private:
    AudioInput() = default;
    void finishReading (int lastCount);

    std::unique_ptr<Source> source;
    void* file = nullptr; // SNDFILE
    InputInfo description;
    Metadata carried;
    std::int64_t declaredFrames = -1, framesRead = 0;
    bool ended = false;
    std::string readError;
    std::vector<std::string> notes;
    std::vector<float> interleaved;
};

} // namespace tovorender
