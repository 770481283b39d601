// Reading preset files: every kind of path gives its outcome, the bytes read
// are the file's, and the size limit is exact.

#include "PresetFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace
{
using vantrel::tovo::PresetRead;
using vantrel::tovo::readPresetFile;
namespace state = vantrel::tovo::state;

// Bytes i * 7 + 3, cut to char, vary from one position to the next, so a read from the wrong
// offset or into an unfilled buffer would not compare equal.
juce::MemoryBlock pattern (size_t size)
{
    juce::MemoryBlock bytes (size);
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (bytes.getData())[i] = static_cast<char> (i * 7 + 3);
    return bytes;
}

// Reads the file through the standard library, independently of readPresetFile, to give the bytes
// it should return.
juce::MemoryBlock readWhole (const char* path)
{
    std::ifstream in (path, std::ios::binary);
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return juce::MemoryBlock (text.data(), text.size());
}

// TemporaryFile only names an unused path: SetUp makes it a directory, and TearDown removes it
// with its contents.
struct PresetFileRead : ::testing::Test
{
    juce::TemporaryFile folder;
    void SetUp() override { ASSERT_TRUE (folder.getFile().createDirectory()); }
    void TearDown() override { folder.getFile().deleteRecursively(); }
    juce::File file (const char* name) const { return folder.getFile().getChildFile (name); }
};

TEST_F (PresetFileRead, RegularFilesUpToTheLimitAreReadWhole)
{
    for (const size_t size : { (size_t) 0, (size_t) 1, (size_t) 4096, (size_t) state::maxBytes - 1, (size_t) state::maxBytes })
    {
        SCOPED_TRACE (size);
        const auto bytes = pattern (size);
        const auto f = file ("a.tovo");
        // (replaceWithData deletes the file when given no bytes)
        ASSERT_TRUE (size == 0 ? f.deleteFile() && f.create().wasOk() : f.replaceWithData (bytes.getData(), bytes.getSize()));
        // The block starts with other bytes, so a read that appended to them or left them in place
        // would fail the comparison.
        juce::MemoryBlock data ("left over", 9);
        EXPECT_EQ (readPresetFile (f, data), PresetRead::read);
        EXPECT_TRUE (data == bytes);
    }
}

TEST_F (PresetFileRead, OtherPathsAreRefusedWithTheirReason)
{
    const auto big = pattern ((size_t) state::maxBytes + 1);
    ASSERT_TRUE (file ("big.tovo").replaceWithData (big.getData(), big.getSize()));
    ASSERT_TRUE (file ("folder.tovo").createDirectory());
    // A FIFO with no writer: opening it to read would wait for a writer, so the reader has to
    // refuse it without blocking.
    ASSERT_EQ (::mkfifo (file ("pipe.tovo").getFullPathName().toRawUTF8(), 0600), 0);

    struct Case { const char* what; juce::File path; PresetRead expected; };
    const Case cases[] = {
        { "one byte over the limit", file ("big.tovo"), PresetRead::tooLarge },
        { "a folder", file ("folder.tovo"), PresetRead::notAFile },
        { "a pipe with no writer (must not block)", file ("pipe.tovo"), PresetRead::notAFile },
        { "missing", file ("missing.tovo"), PresetRead::notAFile },
        { "a device", juce::File ("/dev/zero"), PresetRead::notAFile },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock data;
        EXPECT_EQ (readPresetFile (c.path, data), c.expected) << c.what;
    }
}

TEST_F (PresetFileRead, FilesThatReportNoSizeAreStillReadWhole)
{
    // procfs reports regular files of size 0 whose reads return text: a
    // buffer sized by the reported size alone would read nothing.
    const char* path = "/proc/self/mounts";
    const auto expected = readWhole (path);
    ASSERT_GT (expected.getSize(), 0u);
    struct stat info {};
    ASSERT_EQ (::stat (path, &info), 0);
    // Confirms the premise: stat reports size 0, although reading the file yields text.
    ASSERT_EQ (info.st_size, 0);

    juce::MemoryBlock data;
    EXPECT_EQ (readPresetFile (juce::File (path), data), PresetRead::read);
    EXPECT_TRUE (data == expected);
}
} // namespace
