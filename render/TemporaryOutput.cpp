/*
 * Writes a file under a hidden temporary name beside its target and moves it into place only on
 * commit, so the target never holds a partial file. createTemporaryBeside picks an unused name
 * carrying the process number and a counter; append gathers bytes and writes them in 256 KiB
 * pieces; rewrite patches bytes already appended; commit flushes, syncs, closes and renames, and
 * refuses an existing target unless told to replace it. An object destroyed uncommitted deletes
 * its temporary, and removeStale deletes temporaries whose process no longer exists. The first
 * error is kept and makes later appends and rewrites fail.
 */
#include "TemporaryOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovorender
{

namespace
{
// Appends go to the system in pieces of this size.
constexpr std::size_t bufferBytes = std::size_t { 1 } << 18;

// ".NAME.tovo-PID-N.part": hidden, and the process that owns it is in its name.
std::string temporaryPrefix (const std::string& target)
{
    // For the target "out/song.wav" this is "out/.song.wav.tovo-", to which createTemporaryBeside
    // adds "PID-N.part".
    const std::filesystem::path path (target);
    return (path.parent_path() / ("." + path.filename().string() + ".tovo-")).string();
}

std::string folderOf (const std::string& target)
{
    // A bare file name has no parent, so "." stands for the working folder.
    const auto parent = std::filesystem::path (target).parent_path();
    return parent.empty() ? std::string (".") : parent.string();
}

// Why a file cannot be made in `folder`. Some file systems (/proc) answer
// "no such file" for a folder that is there: say what is really meant.
std::string createError (const std::string& folder, int error)
{
    // Only ENOENT for a folder that stat shows to exist gets the special text; any other case uses
    // the system's reason.
    struct stat info {};
    if (error == ENOENT && ::stat (folder.c_str(), &info) == 0 && S_ISDIR (info.st_mode))
        return "cannot create files in " + folder + " (the file system there takes no new files)";
    return "cannot create a file in " + folder + ": " + systemError (error);
}

// Writes all of it, at the offset or else at the file's position: a short
// write is retried, and one that writes nothing is a full disk.
bool writeLoop (int fd, const std::uint64_t* offset, const unsigned char* data, std::size_t size, int& error)
{
    // The offset is tracked only for pwrite; write advances the file position by itself.
    std::uint64_t at = offset != nullptr ? *offset : 0;
    while (size > 0)
    {
        const auto written = offset != nullptr ? ::pwrite (fd, data, size, static_cast<off_t> (at)) : ::write (fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A write that stores zero bytes carries no errno, so it is reported as ENOSPC.
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        at += static_cast<std::uint64_t> (written);
        size -= static_cast<std::size_t> (written);
    }
    return true;
}

bool writeAll (int fd, const unsigned char* data, std::size_t size, int& error)
{
    return writeLoop (fd, nullptr, data, size, error);
}
} // namespace

bool writeAllAt (int fd, std::uint64_t offset, const unsigned char* data, std::size_t size, int& error)
{
    return writeLoop (fd, &offset, data, size, error);
}

std::string systemError (int error)
{
    return std::strerror (error);
}

int createTemporaryBeside (const std::string& target, int flags, std::string& path, std::string& error)
{
    // One counter for all targets and threads; being atomic, two threads of one process never try
    // the same name.
    static std::atomic<unsigned> counter { 0 };
    const auto prefix = temporaryPrefix (target) + std::to_string (::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        path = prefix + std::to_string (counter++) + ".part";
        // O_EXCL fails on an existing name instead of opening it, so a taken name moves on to the
        // next counter value; the mode is still reduced by the umask.
        const int fd = ::open (path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        // Any failure other than a taken name ends the search at once with the folder's reason.
        if (errno != EEXIST)
        {
            error = createError (folderOf (target), errno);
            return -1;
        }
    }
    // Reached only after 100 names in a row were already taken.
    error = "cannot create a temporary file beside " + target;
    return -1;
}

std::unique_ptr<TemporaryOutput> TemporaryOutput::create (const std::string& target, std::string& error)
{
    std::string path;
    const int fd = createTemporaryBeside (target, O_WRONLY, path, error);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TemporaryOutput> (new TemporaryOutput (target, path, fd));
}

TemporaryOutput::TemporaryOutput (std::string target, std::string temporary, int descriptor)
    : targetPath (std::move (target)), temporaryPath (std::move (temporary)), fd (descriptor)
{
    // Reserved up front so appends that fit never reallocate.
    buffer.reserve (bufferBytes);
}

TemporaryOutput::~TemporaryOutput()
{
    if (fd >= 0)
        ::close (fd);
    // After a commit the temporary name was renamed or unlinked, so only an uncommitted one is
    // removed, also when commit failed partway.
    if (! committed)
        ::unlink (temporaryPath.c_str());
}

bool TemporaryOutput::fail (const std::string& what, int error)
{
    if (firstError.empty())
        firstError = what + ": " + systemError (error);
    return false;
}

// Returns the kept first error, which is this one only when none came before.
std::string TemporaryOutput::failure (const std::string& what, int error)
{
    fail (what, error);
    return firstError;
}

bool TemporaryOutput::flushBuffer()
{
    // After a failure the buffer is never written, so the file gets no bytes past a failed write.
    if (! firstError.empty())
        return false;
    int error = 0;
    if (! writeAll (fd, buffer.data(), buffer.size(), error))
        return fail ("cannot write " + targetPath, error);
    flushed += buffer.size();
    buffer.clear();
    return true;
}

bool TemporaryOutput::append (const void* data, std::size_t size)
{
    if (! firstError.empty() || fd < 0)
        return false;
    const auto* bytes = static_cast<const unsigned char*> (data);
    length += size;
    // Buffered bytes go out first when the new ones would overflow the buffer, so the file keeps
    // the order of the appends.
    if (buffer.size() + size > bufferBytes && ! flushBuffer())
        return false;
    // A piece of a whole buffer or more is written directly: 300 KiB appended onto 10 KiB buffered
    // flushes the 10 KiB then writes the 300 KiB, while 200 KiB onto 100 KiB flushes and then
    // buffers the 200 KiB.
    if (size >= bufferBytes)
    {
        int error = 0;
        if (! writeAll (fd, bytes, size, error))
            return fail ("cannot write " + targetPath, error);
        flushed += size;
        return true;
    }
    buffer.insert (buffer.end(), bytes, bytes + size);
    return true;
}

bool TemporaryOutput::rewrite (std::uint64_t offset, const void* data, std::size_t size)
{
    // Only bytes already appended can be rewritten, and the buffer is flushed first so the patch
    // is not overwritten when those bytes reach the file; pwrite leaves the file position, so
    // later appends still go to the end.
    if (! firstError.empty() || fd < 0 || offset + size > length || ! flushBuffer())
        return false;
    int error = 0;
    if (! writeAllAt (fd, offset, static_cast<const unsigned char*> (data), size, error))
        return fail ("cannot write " + targetPath, error);
    return true;
}

std::string TemporaryOutput::commit (bool replace)
{
    // A second commit after a successful one does nothing and succeeds.
    if (committed)
        return {};
    if (fd < 0)
        return "cannot write " + targetPath + ": the file is closed";
    // Its outcome is read through firstError on the next line.
    flushBuffer();
    if (! firstError.empty())
        return firstError;

    // The replaced file's permissions carry over to the new one.
    struct stat existing {};
    // Only a regular file's permission bits are copied, and a failing fchmod is ignored.
    if (replace && ::stat (targetPath.c_str(), &existing) == 0 && S_ISREG (existing.st_mode))
        ::fchmod (fd, existing.st_mode & 07777);

    // The data reaches the disk before any name points at it, so after a crash the target is
    // either the old file or the whole new one.
    if (::fsync (fd) != 0)
        return failure ("cannot flush " + targetPath + " to disk", errno);
    const int closing = ::close (fd);
    // Marked closed even when close fails, so the destructor does not close it again and a later
    // commit reports the file closed.
    fd = -1;
    if (closing != 0)
        return failure ("cannot close " + targetPath, errno);

    if (replace)
    {
        // rename swaps in the new file in one step, replacing any file of that name.
        if (::rename (temporaryPath.c_str(), targetPath.c_str()) != 0)
            return failure ("cannot move the finished file to " + targetPath, errno);
    }
    else if (::renameat2 (AT_FDCWD, temporaryPath.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_NOREPLACE) != 0)
    {
        // File systems without the flag: a hard link fails as well on an existing name.
        int error = errno;
        if (error == EINVAL || error == ENOSYS)
            error = ::link (temporaryPath.c_str(), targetPath.c_str()) == 0 ? 0 : errno;
        // An existing target from either call gets a pointer to --overwrite instead of the system
        // text, and is not kept as firstError.
        if (error == EEXIST)
            return targetPath + " exists (--overwrite replaces it)";
        if (error != 0)
            return failure ("cannot move the finished file to " + targetPath, error);
        ::unlink (temporaryPath.c_str());
    }
    // Set before the folder is flushed, so the commit counts as done even when that flush fails.
    committed = true;

    // The new name on disk too; a folder that cannot be flushed (some file
    // systems refuse) still holds the whole file.
    const int folder = ::open (folderOf (targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return {};
}

std::vector<std::string> TemporaryOutput::removeStale (const std::string& target)
{
    std::vector<std::string> removed;
    // Only the file-name part is matched, e.g. ".song.wav.tovo-".
    const auto prefix = std::filesystem::path (temporaryPrefix (target)).filename().string();
    std::error_code error;
    // With an error_code, a folder that cannot be opened gives no entries instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator (folderOf (target), error))
    {
        const auto name = entry.path().filename().string();
        // The size check comes first so compare never starts before the name's beginning.
        if (name.rfind (prefix, 0) != 0 || name.size() < 5 || name.compare (name.size() - 5, 5, ".part") != 0)
            continue;
        // The owner's process number, then a counter.
        const auto digits = name.substr (prefix.size(), name.find ('-', prefix.size()) - prefix.size());
        // At most nine digits, so stol cannot overflow and the number fits a pid_t; a name without
        // a second '-' keeps ".part" in `digits` and is skipped here.
        if (digits.empty() || digits.find_first_not_of ("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        const auto pid = static_cast<pid_t> (std::stol (digits));
        // Signal 0 only asks whether the process exists; only ESRCH counts as gone, so another
        // user's live process (EPERM) keeps its file, and this process never removes its own.
        const bool gone = pid != ::getpid() && ::kill (pid, 0) != 0 && errno == ESRCH;
        if (gone && ::unlink (entry.path().c_str()) == 0)
            removed.push_back (entry.path().string());
    }
    return removed;
}

} // namespace tovorender
