/*
 * Keeps one file's processed signal as interleaved 32-bit floats in a file beside the target whose
 * name is removed at once, so delivery can read it from the start as often as it needs. create
 * makes the file with createTemporaryBeside and unlinks it; write interleaves the channel buffers
 * into one memory buffer that flush stores with positioned writes; rewind stores what is left and
 * switches to reading, after which write refuses; read refills the same buffer with pread and
 * splits it back into channels. The first error is kept and stops every later write and read.
 */
#include "Spool.h"

#include "TemporaryOutput.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tovorender
{

namespace
{
// 256 KiB a system call, as the input and the output.
constexpr std::size_t bufferSamples = (std::size_t { 1 } << 18) / sizeof (float);
} // namespace

std::unique_ptr<Spool> Spool::create (const std::string& target, int channels, std::string& error)
{
    std::string path;
    // Read and write access, since the same descriptor is filled and then read back.
    const int fd = createTemporaryBeside (target, O_RDWR, path, error);
    if (fd < 0)
        return nullptr;
    ::unlink (path.c_str());
    // At least one channel, so the buffer size and the interleaving stride are never zero.
    return std::unique_ptr<Spool> (new Spool (fd, std::max (1, channels), target));
}

// The buffer is cut to whole frames: 65536 samples with 3 channels gives 65535, so neither a flush
// nor a refill ever splits a frame.
Spool::Spool (int descriptor, int channels, std::string target)
    : fd (descriptor), channelCount (channels), targetPath (std::move (target)),
      buffer (bufferSamples / static_cast<std::size_t> (channels) * static_cast<std::size_t> (channels))
{
}

Spool::~Spool()
{
    ::close (fd);
}

bool Spool::fail (const std::string& what, int error)
{
    // Only the first failure is recorded; later ones leave its message as it is.
    if (firstError.empty())
        firstError = what + " beside " + targetPath + ": " + systemError (error);
    return false;
}

bool Spool::flush()
{
    const std::size_t size = buffered * sizeof (float);
    int error = 0;
    // Each flush lands at fileBytes, right after the last one, so the file holds whole frames back
    // to back.
    if (! writeAllAt (fd, fileBytes, reinterpret_cast<const unsigned char*> (buffer.data()), size, error))
        return fail ("cannot write the processed signal", error);
    fileBytes += size;
    buffered = 0;
    return true;
}

bool Spool::write (const float* const* channels, int frames)
{
    // Once reading has begun, or after any error, nothing more is appended.
    if (! firstError.empty() || reading)
        return false;
    const auto width = static_cast<std::size_t> (channelCount);
    for (int done = 0; done < frames;)
    {
        // Flushing only a full buffer keeps `buffered` a multiple of the channel count, so `n`
        // below is never zero while frames remain.
        if (buffered == buffer.size() && ! flush())
            return false;
        // As many whole frames as both remain and fit: with 2 channels, 10 free samples and 7
        // frames left, n is 5.
        const int n = static_cast<int> (std::min (static_cast<std::size_t> (frames - done), (buffer.size() - buffered) / width));
        float* to = buffer.data() + buffered;
        for (int c = 0; c < channelCount; ++c)
        {
            const float* from = channels[c] + done;
            for (int i = 0; i < n; ++i)
                to[static_cast<std::size_t> (i) * width + static_cast<std::size_t> (c)] = from[i];
        }
        buffered += static_cast<std::size_t> (n) * width;
        done += n;
        written += n;
    }
    return true;
}

bool Spool::rewind()
{
    // Only the first rewind flushes; a later one just starts over, since no write is accepted
    // after reading began.
    if (! reading && ! flush())
        return false;
    reading = true;
    // An empty buffer makes the next read refill from byte 0 of the file.
    buffered = readAt = 0;
    readBytes = 0;
    return firstError.empty();
}

int Spool::read (float* const* channels, int frames)
{
    if (! firstError.empty() || ! reading)
        return 0;
    const auto width = static_cast<std::size_t> (channelCount);
    int done = 0;
    while (done < frames)
    {
        if (readAt == buffered)
        {
            // Whole frames only: the file holds nothing else.
            const auto left = fileBytes - readBytes;
            if (left == 0)
                break;
            // Since the buffer and the file both hold whole frames, each refill does too.
            const auto size = static_cast<std::size_t> (std::min<std::uint64_t> (left, buffer.size() * sizeof (float)));
            std::size_t got = 0;
            auto* bytes = reinterpret_cast<unsigned char*> (buffer.data());
            while (got < size)
            {
                const auto n = ::pread (fd, bytes + got, size - got, static_cast<off_t> (readBytes + got));
                if (n < 0 && errno == EINTR)
                    continue;
                // A read of zero bytes before the expected size means the file is shorter than
                // what was written, reported as an I/O error; the frames already copied are still
                // returned.
                if (n <= 0)
                {
                    fail ("cannot read the processed signal back", n < 0 ? errno : EIO);
                    return done;
                }
                got += static_cast<std::size_t> (n);
            }
            readBytes += size;
            buffered = size / sizeof (float);
            readAt = 0;
        }
        const int n = static_cast<int> (std::min (static_cast<std::size_t> (frames - done), (buffered - readAt) / width));
        const float* from = buffer.data() + readAt;
        for (int c = 0; c < channelCount; ++c)
        {
            float* to = channels[c] + done;
            for (int i = 0; i < n; ++i)
                to[i] = from[static_cast<std::size_t> (i) * width + static_cast<std::size_t> (c)];
        }
        readAt += static_cast<std::size_t> (n) * width;
        done += n;
    }
    return done;
}

} // namespace tovorender
