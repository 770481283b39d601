/*
 * Reads a preset file into a memory block without ever taking more than state::maxBytes + 1 bytes.
 * On Windows the type and size are checked by path before reading; elsewhere the file is opened
 * first and its type and size are checked on the descriptor. Reading then fills a buffer that
 * grows up to the cap. A final byte count separates a file that grew past the limit after the size
 * check from one that fits.
 */
#include "PresetFile.h"

#include <algorithm>

#if JUCE_WINDOWS
 #include <filesystem>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vantrel::tovo
{
PresetRead readPresetFile (const juce::File& file, juce::MemoryBlock& data)
{
    // One byte over the maximum, so a file of exactly maxBytes reads whole and anything longer is
    // seen as too large.
    const auto limit = (size_t) state::maxBytes + 1;
#if JUCE_WINDOWS
    std::error_code error;
    if (! std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toWideCharPointer()), error))
        return PresetRead::notAFile;
    if (file.getSize() > state::maxBytes)
        return PresetRead::tooLarge;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return PresetRead::unreadable;
    data.reset();
    in.readIntoMemoryBlock (data, (juce::ssize_t) limit);
    if (in.getStatus().failed())
        return PresetRead::unreadable;
#else
    // The type is checked on the opened file, so it cannot change in between.
    struct Descriptor
    {
        // Closes the descriptor on every return path below.
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
        const int fd;
    } opened { ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };

    const int fd = opened.fd;
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? PresetRead::unreadable : PresetRead::notAFile;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return PresetRead::notAFile;
    if (info.st_size > state::maxBytes)
        return PresetRead::tooLarge;

    // Sized by the file, one byte over to notice one that grew meanwhile;
    // grown while reading, since some files (procfs) report no size at all.
    size_t capacity = std::min ((size_t) info.st_size, limit - 1) + 1;
    data.setSize (capacity);
    size_t total = 0;
    for (;;)
    {
        if (total == capacity)
        {
            if (capacity == limit)
                break;
            capacity = std::min (capacity * 2, limit);
            data.setSize (capacity);
        }
        const auto got = ::read (fd, static_cast<char*> (data.getData()) + total, capacity - total);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return PresetRead::unreadable;
        if (got == 0)
            break;
        total += (size_t) got;
    }
    // Shrinks to the bytes actually read.
    data.setSize (total);
#endif
    return data.getSize() > (size_t) state::maxBytes ? PresetRead::tooLarge : PresetRead::read;
}
} // namespace vantrel::tovo
