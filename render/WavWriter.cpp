/*
 * Writes a WAV stream to a Sink in three stages: begin lays out the header with zero sizes and
 * records where each size sits, write appends interleaved samples encoded for the bit depth, and
 * finish patches the sizes in through Sink::rewrite. Past 4 GiB finish turns the RIFF id into RF64
 * and overwrites the reserved JUNK chunk with ds64. begin runs on the first write or finish; after
 * begin, ok holds false from the first failed append or rewrite and later calls do nothing.
 */
#include "WavWriter.h"

#include <cstring>
#include <limits>

namespace tovorender
{

namespace
{
// The largest value a 32-bit size field holds; a RIFF size above it makes the file RF64.
constexpr std::uint64_t riffLimit = 0xFFFFFFFFu;
constexpr std::uint32_t formatPcm = 1, formatFloat = 3;
// 8 + 8 + 8 + 4 = 28 bytes of ds64 body.
constexpr std::size_t ds64Bytes = 28; // RIFF size, data size, frames (8 each), table length (4)

// Little-endian, as RIFF requires; put64 writes the low word first.
void put16 (std::vector<unsigned char>& out, unsigned value)
{
    out.push_back (static_cast<unsigned char> (value & 0xFF));
    out.push_back (static_cast<unsigned char> ((value >> 8) & 0xFF));
}

void put32 (std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<unsigned char> ((value >> shift) & 0xFF));
}

void put64 (std::vector<unsigned char>& out, std::uint64_t value)
{
    put32 (out, static_cast<std::uint32_t> (value & 0xFFFFFFFFu));
    put32 (out, static_cast<std::uint32_t> (value >> 32));
}

void putId (std::vector<unsigned char>& out, const char* id)
{
    out.insert (out.end(), id, id + 4);
}

// The size field counts the body only; an odd body gets a pad byte so the next chunk starts on an
// even offset.
void putChunk (std::vector<unsigned char>& out, const char* id, const std::string& body)
{
    putId (out, id);
    put32 (out, static_cast<std::uint32_t> (body.size()));
    out.insert (out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        out.push_back (0);
}

std::uint32_t clamp32 (std::uint64_t value)
{
    // Saturates at all ones; the true value is kept only in ds64.
    return value > riffLimit ? static_cast<std::uint32_t> (riffLimit) : static_cast<std::uint32_t> (value);
}

// The INFO entries libsndfile and most tools use for each tag.
const char* infoIdOf (Tag tag)
{
    switch (tag)
    {
        case Tag::title: return "INAM";
        case Tag::copyright: return "ICOP";
        case Tag::software: return "ISFT";
        case Tag::artist: return "IART";
        case Tag::comment: return "ICMT";
        case Tag::date: return "ICRD";
        case Tag::album: return "IPRD";
        case Tag::license: return "ILIC";
        case Tag::trackNumber: return "ITRK";
        case Tag::genre: return "IGNR";
    }
    // Reached only for a value outside the listed enumerators.
    return "ICMT";
}
} // namespace

// No tags gives an empty body, so begin writes no LIST chunk; each text gets a NUL terminator
// before putChunk pads it.
std::string listInfoOf (const Metadata& metadata)
{
    if (metadata.tags.empty())
        return {};
    std::vector<unsigned char> out;
    putId (out, "INFO");
    for (const auto& [tag, text] : metadata.tags)
        putChunk (out, infoIdOf (tag), text + '\0');
    return std::string (out.begin(), out.end());
}

// The rate is rounded to whole Hz: 44099.6 becomes 44100.
WavWriter::WavWriter (Sink& target, int channelCount, double sampleRate, int bitDepth, const Metadata& metadata)
    : sink (target), channels (channelCount), bits (bitDepth), rate (static_cast<std::uint32_t> (sampleRate + 0.5)),
      carried (metadata)
{
    if (carried.listInfo.empty())
        carried.listInfo = listInfoOf (carried);
}

bool WavWriter::begin()
{
    started = true;
    // 32 bits means float; every other depth is integer PCM.
    const bool isFloat = bits == 32;
    const auto bytesPerSample = static_cast<unsigned> (bits / 8);
    const auto blockAlign = bytesPerSample * static_cast<unsigned> (channels);

    std::vector<unsigned char> header;
    putId (header, "RIFF");
    put32 (header, 0);
    putId (header, "WAVE");
    junkOffset = header.size();
    // The JUNK id, size and 28-byte body have exactly the layout of ds64, so finish can overwrite
    // them in place.
    putChunk (header, "JUNK", std::string (ds64Bytes, '\0'));

    putId (header, "fmt ");
    put32 (header, isFloat ? 18 : 16);
    put16 (header, isFloat ? formatFloat : formatPcm);
    put16 (header, static_cast<unsigned> (channels));
    put32 (header, rate);
    put32 (header, rate * blockAlign);
    put16 (header, blockAlign);
    put16 (header, static_cast<unsigned> (bits));
    if (isFloat)
    {
        put16 (header, 0); // no extension: the size field readers of non-PCM formats expect
        putId (header, "fact");
        put32 (header, 4);
        // The frame count goes here; factOffset stays 0 for PCM, which finish uses to skip it, as
        // offset 0 holds the RIFF id.
        factOffset = header.size();
        put32 (header, 0);
    }
    if (! carried.bext.empty())
        putChunk (header, "bext", carried.bext);
    if (! carried.ixml.empty())
        putChunk (header, "iXML", carried.ixml);
    if (! carried.listInfo.empty())
        putChunk (header, "LIST", carried.listInfo);

    putId (header, "data");
    dataSizeOffset = header.size();
    put32 (header, 0);
    // Sample bytes start here; finish takes the data size as the sink's size less this offset.
    dataOffset = header.size();
    ok = sink.append (header.data(), header.size());
    return ok;
}

template <typename Sample, typename Encode>
bool WavWriter::encode (const Sample* const* samples, int count, Encode encodeOne)
{
    if (! started)
        begin();
    if (! ok || count <= 0)
        return ok;
    const auto width = static_cast<std::size_t> (bits / 8);
    // Frames are interleaved: all channels of frame 0, then frame 1, into a buffer reused across
    // calls.
    bytes.resize (static_cast<std::size_t> (count) * static_cast<std::size_t> (channels) * width);
    unsigned char* out = bytes.data();
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c, out += width)
            encodeOne (samples[c][i], out);
    frames += static_cast<std::uint64_t> (count);
    ok = sink.append (bytes.data(), bytes.size());
    return ok;
}

bool WavWriter::write (const std::int32_t* const* samples, int count)
{
    if (bits == 8) // 8-bit WAV is unsigned
        return encode (samples, count, [] (std::int32_t word, unsigned char* out)
                       { *out = static_cast<unsigned char> (((static_cast<std::uint32_t> (word) >> 24) + 0x80u) & 0xFF); });
    if (bits == 16)
        return encode (samples, count, [] (std::int32_t word, unsigned char* out)
        {
            // The top 16 bits; lower bits are dropped, not rounded.
            const auto value = static_cast<std::uint32_t> (word) >> 16;
            out[0] = static_cast<unsigned char> (value & 0xFF);
            out[1] = static_cast<unsigned char> ((value >> 8) & 0xFF);
        });
    // Any depth other than 8 or 16 is written as 24 bits, the top three bytes.
    return encode (samples, count, [] (std::int32_t word, unsigned char* out)
    {
        const auto value = static_cast<std::uint32_t> (word) >> 8;
        out[0] = static_cast<unsigned char> (value & 0xFF);
        out[1] = static_cast<unsigned char> ((value >> 8) & 0xFF);
        out[2] = static_cast<unsigned char> ((value >> 16) & 0xFF);
    });
}

bool WavWriter::write (const float* const* samples, int count)
{
    return encode (samples, count, [] (float sample, unsigned char* out)
    {
        std::uint32_t word;
        // The float's bit pattern, written little-endian whatever the host's order.
        std::memcpy (&word, &sample, sizeof word);
        for (int b = 0; b < 4; ++b)
            out[b] = static_cast<unsigned char> ((word >> (8 * b)) & 0xFF);
    });
}

bool WavWriter::finish()
{
    if (! started)
        begin();
    if (! ok)
        return false;
    const auto dataBytes = sink.size() - dataOffset;
    // A pad byte for odd data; it is counted in the RIFF size computed next but not in the data
    // size.
    if (dataBytes % 2 != 0)
    {
        const unsigned char pad = 0;
        ok = sink.append (&pad, 1);
    }
    const auto riffBytes = sink.size() - 8;
    const bool rf64 = riffBytes > riffLimit;

    std::vector<unsigned char> field;
    // Each patch writes the bytes built in field and clears it for the next; once ok is false the
    // remaining rewrites are skipped.
    const auto rewrite = [&] (std::uint64_t offset)
    {
        ok = ok && sink.rewrite (offset, field.data(), field.size());
        field.clear();
    };
    putId (field, rf64 ? "RF64" : "RIFF");
    put32 (field, clamp32 (riffBytes));
    rewrite (0);
    if (rf64)
    {
        // Overwrites the JUNK id and size as well as its body; the trailing 0 is an empty table.
        putId (field, "ds64");
        put32 (field, static_cast<std::uint32_t> (ds64Bytes));
        put64 (field, riffBytes);
        put64 (field, dataBytes);
        put64 (field, frames);
        put32 (field, 0);
        rewrite (junkOffset);
    }
    if (factOffset != 0)
    {
        put32 (field, clamp32 (frames));
        rewrite (factOffset);
    }
    put32 (field, clamp32 (dataBytes));
    rewrite (dataSizeOffset);
    return ok;
}

} // namespace tovorender
