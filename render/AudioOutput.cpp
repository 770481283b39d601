/*
 * Writes rendered audio to a Sink in one of three formats: WAV goes through WavWriter, while AIFF
 * and FLAC go through libsndfile, opened on virtual I/O callbacks that send every seek and write
 * to the sink. AudioOutput::open chooses the path. For libsndfile it first warns about bext and
 * iXML chunks the format cannot hold, then builds the format word from container and bit depth,
 * and opens the file before any write. Each write turns per-channel buffers into interleaved
 * frames. finish closes the file so libsndfile completes its header, then reports whether any
 * write or the sink failed.
 */
#include "AudioOutput.h"

#include "WavWriter.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace tovorender
{

namespace
{
// Forwards every call to WavWriter, so the WAV path reaches the sink only through the writer.
class WavOutput final : public AudioOutput
{
public:
    WavOutput (Sink& sink, int channels, double sampleRate, int bits, const Metadata& metadata)
        : writer (sink, channels, sampleRate, bits, metadata)
    {
    }

    bool write (const std::int32_t* const* channels, int frames) override { return writer.write (channels, frames); }
    bool write (const float* const* channels, int frames) override { return writer.write (channels, frames); }
    bool finish() override { return writer.finish(); }

private:
    WavWriter writer;
};

// libsndfile's view of the sink: appends at the end, rewrites before it.
struct SinkFile
{
    Sink& sink;
    // The position is libsndfile's own and is kept apart from the sink's size, so a seek back into
    // the header followed by a write rewrites bytes there instead of appending them.
    std::uint64_t position = 0;
};

// The file's length is whatever the sink holds so far.
sf_count_t sinkLength (void* user)
{
    return static_cast<sf_count_t> (static_cast<SinkFile*> (user)->sink.size());
}

sf_count_t sinkSeek (sf_count_t offset, int whence, void* user)
{
    auto& s = *static_cast<SinkFile*> (user);
    // SEEK_SET, and any other whence, counts from 0; a target below zero is clamped to 0 rather
    // than failing, so from position 10 a SEEK_CUR of -20 lands at 0.
    const auto base = whence == SEEK_CUR ? static_cast<sf_count_t> (s.position)
                    : whence == SEEK_END ? static_cast<sf_count_t> (s.sink.size())
                                         : 0;
    s.position = static_cast<std::uint64_t> (std::max<sf_count_t> (0, base + offset));
    return static_cast<sf_count_t> (s.position);
}

// The file is opened for writing only, so a read never returns bytes.
sf_count_t sinkRead (void*, sf_count_t, void*)
{
    return 0;
}

// A sink failure returns 0, which libsndfile sees as a short write; the position moves only when
// the whole block has landed.
sf_count_t sinkWrite (const void* data, sf_count_t count, void* user)
{
    auto& s = *static_cast<SinkFile*> (user);
    const auto size = static_cast<std::size_t> (count);
    const auto end = s.sink.size();
    bool ok = true;
    if (s.position == end)
        ok = s.sink.append (data, size);
    else if (s.position + size <= end)
        ok = s.sink.rewrite (s.position, data, size);
    else
    {
        // Partly over the end: the part before it rewritten, the rest appended.
        const auto before = static_cast<std::size_t> (end - s.position);
        // With the sink at 100 bytes, a 10-byte write at position 96 rewrites 4 bytes at 96 and
        // appends 6, leaving the sink at 106.
        ok = s.sink.rewrite (s.position, data, before)
          && s.sink.append (static_cast<const unsigned char*> (data) + before, size - before);
    }
    if (! ok)
        return 0;
    s.position += size;
    return count;
}

sf_count_t sinkTell (void* user)
{
    return static_cast<sf_count_t> (static_cast<SinkFile*> (user)->position);
}

std::mutex openLock; // libsndfile keeps a failed open's reason in one place

// AudioOutput::open hands this out only after open has succeeded, so write and finish always find
// an open file.
class SndfileOutput final : public AudioOutput
{
public:
    explicit SndfileOutput (Sink& target, int channelCount) : sinkFile { target, 0 }, channels (channelCount) {}

    ~SndfileOutput() override
    {
        // finish closes the file and nulls it, so the destructor only closes a file that was
        // abandoned before finish.
        if (file != nullptr)
            sf_close (file);
    }

    bool open (int format, double sampleRate, const Metadata& metadata, std::string& error)
    {
        SF_VIRTUAL_IO io { sinkLength, sinkSeek, sinkRead, sinkWrite, sinkTell };
        SF_INFO info {};
        // Rounded to the nearest whole rate: 44099.6 becomes 44100.
        info.samplerate = static_cast<int> (sampleRate + 0.5);
        info.channels = channels;
        info.format = format;
        {
            // The lock covers both the open and sf_strerror(nullptr), so another thread's failed
            // open cannot replace this one's reason between the two.
            const std::lock_guard<std::mutex> lock (openLock);
            file = sf_open_virtual (&io, SFM_WRITE, &info, &sinkFile);
            if (file == nullptr)
            {
                // A sink error is the more specific reason, so it takes precedence over
                // libsndfile's.
                error = sinkFile.sink.error().empty() ? sf_strerror (nullptr) : sinkFile.sink.error();
                return false;
            }
        }
        // A PEAK chunk carries the time of writing: the same render would
        // not give the same bytes twice.
        sf_command (file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        // The tag's value is passed as libsndfile's string type for each text.
        for (const auto& [tag, text] : metadata.tags)
            sf_set_string (file, static_cast<int> (tag), text.c_str());
        return true;
    }

    bool write (const std::int32_t* const* samples, int frames) override
    {
        return writeInterleaved (samples, frames, integers, [this] (const std::int32_t* data, sf_count_t count)
                                 { return sf_writef_int (file, data, count); });
    }

    bool write (const float* const* samples, int frames) override
    {
        return writeInterleaved (samples, frames, floats, [this] (const float* data, sf_count_t count)
                                 { return sf_writef_float (file, data, count); });
    }

    bool finish() override
    {
        // Closing lets libsndfile complete the header through sinkSeek and sinkWrite, so a sink
        // failure during that step appears in the sink's error, which is checked here too.
        const int closed = sf_close (file);
        file = nullptr;
        return failed == false && closed == 0 && sinkFile.sink.error().empty();
    }

private:
    template <typename Sample, typename Write>
    bool writeInterleaved (const Sample* const* samples, int frames, std::vector<Sample>& buffer, Write writeFrames)
    {
        // Channel c of frame i goes to i*width+c, so with two channels frame 3 of the right
        // channel lands at 7. The buffer is a member that is reused across calls. failed is
        // sticky: after one short write or one sink error, every later write returns false.
        const auto width = static_cast<std::size_t> (channels);
        buffer.resize (static_cast<std::size_t> (frames) * width);
        for (std::size_t c = 0; c < width; ++c)
            for (std::size_t i = 0; i < static_cast<std::size_t> (frames); ++i)
                buffer[i * width + c] = samples[c][i];
        failed = failed || writeFrames (buffer.data(), frames) != frames || ! sinkFile.sink.error().empty();
        return ! failed;
    }

    SinkFile sinkFile;
    int channels;
    SNDFILE* file = nullptr;
    bool failed = false;
    std::vector<std::int32_t> integers;
    std::vector<float> floats;
};

// 8-bit PCM is unsigned in WAV and signed in every other format; any depth other than 8, 16 or 24
// is written as float.
int subtypeOf (FileFormat format, int bits)
{
    switch (bits)
    {
        case 8: return format == FileFormat::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
        case 16: return SF_FORMAT_PCM_16;
        case 24: return SF_FORMAT_PCM_24;
        default: return SF_FORMAT_FLOAT;
    }
}
} // namespace

std::unique_ptr<AudioOutput> AudioOutput::open (Sink& sink, FileFormat format, int channels, double sampleRate, int bits,
                                                const Metadata& metadata, std::string& error,
                                                std::vector<std::string>& warnings)
{
    // WAV never reaches libsndfile, so none of the warnings below apply to it.
    if (format == FileFormat::wav)
        return std::make_unique<WavOutput> (sink, channels, sampleRate, bits, metadata);

    // Tags travel into every format; the WAV chunks only into WAV.
    std::string dropped;
    if (! metadata.bext.empty())
        dropped = "bext (broadcast)";
    // With both chunks present, the warning names "bext (broadcast) and iXML".
    if (! metadata.ixml.empty())
        dropped += (dropped.empty() ? "" : " and ") + std::string ("iXML");
    if (! dropped.empty())
        warnings.push_back ("the input's " + dropped + " metadata is not carried: " + nameOf (format)
                            + " files cannot hold it");

    auto output = std::make_unique<SndfileOutput> (sink, channels);
    // Every format other than WAV and FLAC is written as AIFF.
    const int type = format == FileFormat::flac ? SF_FORMAT_FLAC : SF_FORMAT_AIFF;
    if (! output->open (type | subtypeOf (format, bits), sampleRate, metadata, error))
        return nullptr;
    return output;
}

} // namespace tovorender
