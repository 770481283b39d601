/*
 * Reads audio files through libsndfile, which sees the file only through Source: positioned reads
 * with a read-ahead window, with patched header bytes laid over them. open refuses anything but a
 * regular file and scans the container. For a WAV whose sizes were left at 0 it builds patches
 * from the file's real length. It then opens under a process-wide lock and fills the description,
 * carried chunks and tags, and notes. read de-interleaves into per-channel buffers. On the first
 * short read, finishReading sorts the end into a read error, a decode error or a note, and sets
 * description.frames to the frames actually read.
 */
#include "AudioInput.h"

#include "ContainerScan.h"
#include "TemporaryOutput.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovorender
{

std::string libsndfileVersion()
{
    return sf_version_string();
}

// The file as libsndfile sees it: the descriptor, with header fields mended
// where a writer never filled them in.
struct AudioInput::Source
{
    // Four bytes served in place of the file's own at `offset`; the file on disk is never written.
    struct Patch
    {
        std::uint64_t offset;
        unsigned char bytes[4];
    };

    int fd = -1;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
    std::vector<Patch> patches;
    // Only the first errno is kept, so a later failure cannot hide the cause.
    int error = 0;          // the first failed read's errno
    bool servedEnd = false; // the last byte of the file was read

    // Reads go to the system in pieces of this size: libsndfile asks for
    // one 10 ms block at a time.
    static constexpr std::size_t aheadBytes = std::size_t { 1 } << 18;
    // The read-ahead window covers [aheadStart, aheadStart + ahead.size()).
    std::vector<unsigned char> ahead;
    std::uint64_t aheadStart = 0;

    // `size` bytes at `offset` through the read-ahead buffer.
    bool readBuffered (std::uint64_t offset, unsigned char* data, std::size_t size)
    {
        // The window is refilled from the requested offset whenever the request is not wholly
        // inside it, and it is clipped at the file's end. With length 100000, offset 90000 and
        // size 4096: wanted = min(262144, 10000) = 10000. The caller must keep offset + size
        // within length.
        if (offset < aheadStart || offset + size > aheadStart + ahead.size())
        {
            const auto wanted = std::min<std::uint64_t> (std::max (aheadBytes, size), length - offset);
            ahead.resize (static_cast<std::size_t> (wanted));
            aheadStart = offset;
            if (! readAt (offset, ahead.data(), ahead.size()))
            {
                // Emptying the window keeps a failed refill from being served by a later read.
                ahead.clear();
                return false;
            }
        }
        std::memcpy (data, ahead.data() + (offset - aheadStart), size);
        return true;
    }

    ~Source()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // pread may return fewer bytes than asked, so it loops; EINTR is retried, and an end of file
    // before `size` bytes counts as a failure like an error.
    bool readAt (std::uint64_t offset, void* data, std::size_t size)
    {
        auto* bytes = static_cast<unsigned char*> (data);
        while (size > 0)
        {
            const auto got = ::pread (fd, bytes, size, static_cast<off_t> (offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                if (got < 0 && error == 0)
                    error = errno;
                return false;
            }
            bytes += got;
            offset += static_cast<std::uint64_t> (got);
            size -= static_cast<std::size_t> (got);
        }
        return true;
    }
};

namespace
{
using Source = AudioInput::Source;

sf_count_t sourceLength (void* user)
{
    return static_cast<sf_count_t> (static_cast<Source*> (user)->length);
}

sf_count_t sourceSeek (sf_count_t offset, int whence, void* user)
{
    auto& s = *static_cast<Source*> (user);
    // A seek that would go below 0 clamps to 0; a position past the end is allowed, and reads
    // there return 0.
    const auto base = whence == SEEK_CUR ? static_cast<sf_count_t> (s.position)
                    : whence == SEEK_END ? static_cast<sf_count_t> (s.length)
                                         : 0;
    s.position = static_cast<std::uint64_t> (std::max<sf_count_t> (0, base + offset));
    return static_cast<sf_count_t> (s.position);
}

sf_count_t sourceRead (void* data, sf_count_t count, void* user)
{
    auto& s = *static_cast<Source*> (user);
    // A zero-byte request does not count as reaching the end; a read at or past the end does.
    if (count <= 0 || s.position >= s.length)
    {
        s.servedEnd = s.servedEnd || count > 0;
        return 0;
    }
    const auto size = static_cast<std::size_t> (std::min<std::uint64_t> (static_cast<std::uint64_t> (count), s.length - s.position));
    if (! s.readBuffered (s.position, static_cast<unsigned char*> (data), size))
        return 0;
    // Each patch is laid over only the bytes that fall inside this read. A patch at 4 read from
    // position 6 puts its bytes 2 and 3 at data[0] and data[1].
    for (const auto& patch : s.patches)
        for (std::uint64_t b = 0; b < 4; ++b)
            if (patch.offset + b >= s.position && patch.offset + b < s.position + size)
                static_cast<unsigned char*> (data)[patch.offset + b - s.position] = patch.bytes[b];
    s.position += size;
    s.servedEnd = s.servedEnd || s.position >= s.length;
    return static_cast<sf_count_t> (size);
}

// The file is opened read-only, so every write reports 0 bytes.
sf_count_t noWrite (const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sourceTell (void* user)
{
    return static_cast<sf_count_t> (static_cast<Source*> (user)->position);
}

const char* kindOf (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a FIFO";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    return "a special file";
}

void putLittle32 (unsigned char* out, std::uint64_t value)
{
    // Sizes above 0xFFFFFFFF are clamped rather than wrapped, so a file over 4 GiB gets the
    // largest 32-bit size.
    const auto v = static_cast<std::uint32_t> (std::min<std::uint64_t> (value, 0xFFFFFFFFu));
    for (int b = 0; b < 4; ++b)
        out[b] = static_cast<unsigned char> ((v >> (8 * b)) & 0xFF);
}

int bitsOf (int format)
{
    // Any subtype not listed here is reported as 16 bits.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_24: return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE: return 32;
        default: return 16;
    }
}

// libsndfile's reason for a failed decode, from its log where it names the
// decoder's own status.
std::string decodingReason (SNDFILE* file)
{
    // The known statuses are tried in table order, and the first one found in the log gives the
    // reason; otherwise libsndfile's own error text is used.
    char log[4096] {};
    sf_command (file, SFC_GET_LOG_INFO, log, sizeof log);
    const std::string text (log);
    const struct
    {
        const char* status;
        const char* meaning;
    } known[] = { { "FRAME_CRC_MISMATCH", "a frame's checksum does not match (damaged audio data)" },
                  { "LOST_SYNC", "lost sync (damaged or missing data)" },
                  { "BAD_HEADER", "a damaged frame header" },
                  { "UNPARSEABLE_STREAM", "a stream the decoder cannot parse" } };
    for (const auto& k : known)
        if (text.find (std::string ("ERROR_STATUS_") + k.status) != std::string::npos)
            return k.meaning;
    return sf_strerror (file);
}

// libsndfile keeps the reason for a failed open in one place for the process.
std::mutex openLock;
} // namespace

std::unique_ptr<AudioInput> AudioInput::open (const std::string& path, std::string& error)
{
    std::unique_ptr<AudioInput> input (new AudioInput());
    input->source = std::make_unique<Source>();
    auto& source = *input->source;

    // Non-blocking: opening a FIFO must not wait for a writer.
    source.fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (source.fd < 0)
    {
        error = systemError (errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat (source.fd, &status) != 0)
    {
        error = systemError (errno);
        return nullptr;
    }
    // Rejected before any byte is read; O_NONBLOCK is then cleared so that later reads block
    // normally.
    if (! S_ISREG (status.st_mode))
    {
        error = std::string ("not a regular file (") + kindOf (status.st_mode) + ")";
        return nullptr;
    }
    ::fcntl (source.fd, F_SETFL, ::fcntl (source.fd, F_GETFL) & ~O_NONBLOCK);
    // Reads never go past this length, so bytes added to the file after open are not seen.
    source.length = static_cast<std::uint64_t> (status.st_size);

    // The header's claim, and the mending of a WAV whose sizes are still 0.
    const auto scan = scanContainer ([&source] (std::uint64_t offset, void* data, std::size_t size)
                                     { return source.readAt (offset, data, size); },
                                     source.length);
    // The RIFF size becomes length - 8, and the data size becomes the bytes after dataOffset
    // rounded down to whole blocks. With length 1001, dataOffset 44 and blockAlign 4, these are
    // 993 and 956. blockAlign > 0 guards the division.
    if (scan.kind == ContainerScan::Kind::riff && scan.unfinished && scan.blockAlign > 0)
    {
        Source::Patch riff { 4, {} }, data { scan.dataSizeOffset, {} };
        putLittle32 (riff.bytes, source.length - 8);
        putLittle32 (data.bytes, (source.length - scan.dataOffset) / scan.blockAlign * scan.blockAlign);
        source.patches = { riff, data };
    }
    input->carried = scan.chunks;

    SF_VIRTUAL_IO io { sourceLength, sourceSeek, sourceRead, noWrite, sourceTell };
    SF_INFO info {};
    {
        // The failure reason from sf_strerror (nullptr) must be read while the lock is still held,
        // before another open can replace it.
        const std::lock_guard<std::mutex> lock (openLock);
        input->file = sf_open_virtual (&io, SFM_READ, &info, &source);
        if (input->file == nullptr)
        {
            // A failed system read is reported by its errno rather than by libsndfile's general
            // message.
            error = source.error != 0 ? "read error: " + systemError (source.error)
                                      : std::string ("not an audio file tovo-render can read (") + sf_strerror (nullptr) + ")";
            return nullptr;
        }
    }
    auto* file = static_cast<SNDFILE*> (input->file);

    auto& d = input->description;
    const int type = info.format & SF_FORMAT_TYPEMASK;
    // Every type other than FLAC or AIFF is reported as wav.
    d.format = type == SF_FORMAT_FLAC ? FileFormat::flac : type == SF_FORMAT_AIFF ? FileFormat::aiff : FileFormat::wav;
    d.channels = info.channels;
    d.sampleRate = info.samplerate;
    d.bits = bitsOf (info.format);
    // SF_COUNT_MAX means the count is unknown, which is stored as 0.
    d.frames = info.frames == SF_COUNT_MAX ? 0 : info.frames;

    // Only non-empty strings are carried, in this order, after the chunks found by the scan.
    for (const Tag tag : { Tag::title, Tag::copyright, Tag::software, Tag::artist, Tag::comment, Tag::date, Tag::album,
                           Tag::license, Tag::trackNumber, Tag::genre })
        if (const char* text = sf_get_string (file, static_cast<int> (tag)); text != nullptr && *text != '\0')
            input->carried.tags.emplace_back (tag, text);

    const auto held = std::to_string (d.frames);
    // For FLAC, the header's count is kept (-1 when it gives none) and compared with the frames
    // read in finishReading; the other formats get their notes now, from the scan.
    if (d.format == FileFormat::flac)
        input->declaredFrames = d.frames > 0 ? d.frames : -1;
    else if (scan.streamed)
        input->notes.push_back ("the header gives no length (written as a stream): " + held + " samples read to the end of the file");
    else if (scan.unfinished)
        input->notes.push_back ("the header says 0 samples (its writer never finished it): " + held
                                + " samples read to the end of the file");
    else if (scan.declaredFrames >= 0 && scan.declaredFrames != d.frames)
        input->notes.push_back ("the header promises " + std::to_string (scan.declaredFrames) + " samples, the file holds " + held);
    return input;
}

AudioInput::~AudioInput()
{
    if (file != nullptr)
        sf_close (static_cast<SNDFILE*> (file));
}

// Each channels[c] needs room for `frames` floats. After the end has been reached, every call
// returns 0, and the interleaved buffer is reused from call to call.
int AudioInput::read (float* const* channels, int frames)
{
    if (ended || frames <= 0)
        return 0;
    const auto count = static_cast<std::size_t> (frames);
    const auto width = static_cast<std::size_t> (description.channels);
    interleaved.resize (count * width);
    const auto got = static_cast<int> (sf_readf_float (static_cast<SNDFILE*> (file), interleaved.data(), frames));
    for (std::size_t c = 0; c < width; ++c)
        for (std::size_t i = 0; i < static_cast<std::size_t> (got); ++i)
            channels[c][i] = interleaved[i * width + c];
    framesRead += got;
    // The first short read ends the file; `ended` makes finishReading run only once.
    if (got < frames)
        finishReading (got);
    return got;
}

// The checks go in order: a system read error, then a decode error, then a FLAC count mismatch
// (only a note), then a non-FLAC file shorter than its header said. A FLAC decode error after the
// last byte was served is a stream cut inside a frame and becomes part of the note.
void AudioInput::finishReading (int)
{
    ended = true;
    auto* f = static_cast<SNDFILE*> (file);
    const auto where = std::to_string (framesRead) + " of " + std::to_string (description.frames) + " samples";
    const bool flac = description.format == FileFormat::flac;
    if (source->error != 0)
        readError = "read error after " + where + ": " + systemError (source->error);
    else if (sf_error (f) != SF_ERR_NO_ERROR && ! (flac && source->servedEnd))
        readError = "cannot decode the audio after " + where + ": " + decodingReason (f);
    else if (flac && declaredFrames >= 0 && framesRead != declaredFrames)
        notes.push_back ("the header promises " + std::to_string (declaredFrames) + " samples, the file holds "
                         + std::to_string (framesRead) + (sf_error (f) != SF_ERR_NO_ERROR ? " (it ends in the middle of a frame)" : ""));
    else if (! flac && framesRead < description.frames)
        readError = "the file ended after " + where + " (it changed while being read)";
    // From here on, the description holds the frames actually delivered, not the header's count.
    description.frames = framesRead;
}

} // namespace tovorender
