#pragma once

// A file that appears under its final name whole or not at all, as git's
// lock files do: written under a temporary name beside the target, created
// exclusively, flushed to disk and then moved into place; removed when the
// object goes without being committed.

#include "Sink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovorender
{

class TemporaryOutput final : public Sink
{
public:
    // The temporary beside `target`, or null with the reason in `error`.
    static std::unique_ptr<TemporaryOutput> create (const std::string& target, std::string& error);

    ~TemporaryOutput() override;
    TemporaryOutput (const TemporaryOutput&) = delete;
    TemporaryOutput& operator= (const TemporaryOutput&) = delete;

    bool append (const void* data, std::size_t size) override;
    bool rewrite (std::uint64_t offset, const void* data, std::size_t size) override;
    std::uint64_t size() const override { return length; }
    std::string error() const override { return firstError; }

    // Writes what is buffered, flushes the file to disk, closes it and moves
    // it to the target: beside an existing file only when `replace` (which
    // then keeps that file's permissions). The folder is flushed after the
    // move. An error text, or "" once the target holds the whole file.
    std::string commit (bool replace);

    const std::string& path() const { return temporaryPath; }
    const std::string& target() const { return targetPath; }

    // Temporaries of this naming beside `target` left by runs that are gone
    // (killed, or the machine stopped): removed. The names removed.
    static std::vector<std::string> removeStale (const std::string& target);

private:
    TemporaryOutput (std::string target, std::string temporary, int descriptor);

    bool flushBuffer();
    bool fail (const std::string& what, int error);
    std::string failure (const std::string& what, int error);

    std::string targetPath, temporaryPath;
    int fd;
    bool committed = false;
    std::vector<unsigned char> buffer;
    std::uint64_t length = 0;  // bytes appended, buffered ones included
    std::uint64_t flushed = 0; // bytes in the file
    std::string firstError;
};

// The system's reason for an error number, as strerror gives it.
std::string systemError (int error);

// Writes all `size` bytes at `offset`: a short write is retried, and one that
// writes nothing is a full disk. False with the error number in `error`.
bool writeAllAt (int fd, std::uint64_t offset, const unsigned char* data, std::size_t size, int& error);

// A new file beside `target` under a temporary's name (see
// TemporaryOutput::removeStale), created exclusively with `flags` added to
// O_CREAT | O_EXCL | O_CLOEXEC: its descriptor and name, or -1 with the
// reason in `error`.
int createTemporaryBeside (const std::string& target, int flags, std::string& path, std::string& error);

} // namespace tovorender
