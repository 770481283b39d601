/*
 * Walks the chunks of a RIFF or RF64 WAVE file, or of an AIFF or AIFC file, through a readAt
 * supplied by the caller. It records where the audio data starts, where its length field sits, and
 * the byte length and frame count the header declares. For WAV it also keeps the bodies of the
 * bext, iXML and LIST INFO chunks. A file that is too short, unreadable or of another kind yields
 * a default ContainerScan, and each walk stops at the first chunk header it cannot read.
 */
#include "ContainerScan.h"

#include <cstring>

namespace tovorender
{

namespace
{
// The data size written when the length is not known; in RF64 it means the real size is in ds64.
constexpr std::uint32_t unknownSize = 0xFFFFFFFFu;

// Chunks longer than this are not carried (iXML and bext are far smaller).
constexpr std::uint64_t maxCarriedBytes = 1u << 20;

// The byte-order readers work on raw bytes, so results do not depend on the host's own order.
std::uint32_t little32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8
         | static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

std::uint64_t little64 (const unsigned char* p)
{
    return static_cast<std::uint64_t> (little32 (p)) | static_cast<std::uint64_t> (little32 (p + 4)) << 32;
}

unsigned little16 (const unsigned char* p)
{
    return static_cast<unsigned> (p[0]) | static_cast<unsigned> (p[1]) << 8;
}

std::uint32_t big32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) << 24 | static_cast<std::uint32_t> (p[1]) << 16
         | static_cast<std::uint32_t> (p[2]) << 8 | static_cast<std::uint32_t> (p[3]);
}

bool is (const unsigned char* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0;
}

// A chunk that is too large, or a failed read, gives an empty body, so a bad chunk is left out
// rather than failing the scan.
std::string body (const ReadAt& readAt, std::uint64_t offset, std::uint64_t size)
{
    if (size > maxCarriedBytes)
        return {};
    std::string bytes (static_cast<std::size_t> (size), '\0');
    return readAt (offset, bytes.data(), bytes.size()) ? bytes : std::string();
}

void scanRiff (const ReadAt& readAt, std::uint64_t fileSize, ContainerScan& scan)
{
    // ds64 comes before data, so its 64-bit data size is kept for when data's 32-bit size holds
    // the marker.
    std::uint64_t ds64Data = 0;
    bool haveFormat = false;
    // Chunks start after the 12-byte header, and a chunk header must fit whole inside the file.
    for (std::uint64_t at = 12; at + 8 <= fileSize;)
    {
        unsigned char header[8];
        if (! readAt (at, header, sizeof header))
            return;
        std::uint64_t size = little32 (header + 4);
        const auto start = at + 8;

        if (is (header, "ds64") && size >= 24)
        {
            unsigned char ds64[24];
            if (readAt (start, ds64, sizeof ds64))
                ds64Data = little64 (ds64 + 8);
        }
        else if (is (header, "fmt ") && size >= 16)
        {
            unsigned char format[16];
            if (readAt (start, format, sizeof format))
            {
                // Block align, the bytes per frame, sits at byte 12 of fmt.
                scan.blockAlign = little16 (format + 12);
                haveFormat = true;
            }
        }
        else if (is (header, "data"))
        {
            scan.dataOffset = start;
            scan.dataSizeOffset = at + 4;
            if (scan.kind == ContainerScan::Kind::rf64 && size == unknownSize)
                size = ds64Data;
            scan.streamed = size == unknownSize;
            // A zero size with bytes after it is a file whose writer never filled in the length.
            scan.unfinished = size == 0 && fileSize > start;
            scan.declaredBytes = size;
            // A frame count needs fmt to have been seen first: with a block align of 4, a declared
            // 4000 bytes gives 1000 frames.
            if (haveFormat && scan.blockAlign > 0 && ! scan.streamed && ! scan.unfinished)
                scan.declaredFrames = static_cast<std::int64_t> (size / scan.blockAlign);
            // Past a data chunk of no stated length there is nothing to walk.
            if (scan.streamed || scan.unfinished)
                return;
        }
        else if (is (header, "bext"))
            scan.chunks.bext = body (readAt, start, size);
        else if (is (header, "iXML"))
            scan.chunks.ixml = body (readAt, start, size);
        else if (is (header, "LIST") && size >= 4)
        {
            auto list = body (readAt, start, size);
            if (list.compare (0, 4, "INFO") == 0)
                scan.chunks.listInfo = std::move (list);
        }
        // An odd size is padded by one byte, so a 7-byte chunk at 100 puts the next header at 116.
        at = start + size + (size & 1);
    }
}

void scanAiff (const ReadAt& readAt, std::uint64_t fileSize, ContainerScan& scan)
{
    for (std::uint64_t at = 12; at + 8 <= fileSize;)
    {
        unsigned char header[8];
        if (! readAt (at, header, sizeof header))
            return;
        const std::uint64_t size = big32 (header + 4);
        const auto start = at + 8;
        if (is (header, "COMM") && size >= 8)
        {
            unsigned char common[8];
            if (readAt (start, common, sizeof common))
            {
                // COMM holds the channel count at byte 0, the frame count at 2 and the bits per
                // sample at 6, all big-endian.
                scan.declaredFrames = big32 (common + 2);
                scan.blockAlign = (static_cast<unsigned> (common[0]) << 8 | common[1])
                                * ((static_cast<unsigned> (common[6]) << 8 | common[7]) + 7) / 8;
            }
        }
        else if (is (header, "SSND") && size >= 8)
        {
            unsigned char sound[8];
            if (readAt (start, sound, sizeof sound))
                scan.dataOffset = start + 8 + big32 (sound);
            scan.dataSizeOffset = at + 4;
            // size is at least 8 here, so the declared byte count, which leaves out those 8 bytes,
            // cannot wrap.
            scan.declaredBytes = size - 8;
        }
        at = start + size + (size & 1);
    }
}
} // namespace

ContainerScan scanContainer (const ReadAt& readAt, std::uint64_t fileSize)
{
    ContainerScan scan;
    unsigned char header[12];
    if (fileSize < sizeof header || ! readAt (0, header, sizeof header))
        return scan;
    // RIFF and RF64 must carry WAVE, and FORM must carry AIFF or AIFC; anything else is left as an
    // unknown kind.
    if ((is (header, "RIFF") || is (header, "RF64")) && is (header + 8, "WAVE"))
    {
        scan.kind = is (header, "RIFF") ? ContainerScan::Kind::riff : ContainerScan::Kind::rf64;
        scanRiff (readAt, fileSize, scan);
    }
    else if (is (header, "FORM") && (is (header + 8, "AIFF") || is (header + 8, "AIFC")))
    {
        scan.kind = ContainerScan::Kind::aiff;
        scanAiff (readAt, fileSize, scan);
    }
    return scan;
}

} // namespace tovorender
