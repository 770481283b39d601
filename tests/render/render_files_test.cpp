// tovo-render's files: the temporary output that commits whole or not at
// all, the spool, the WAV writer over a sink that fails, the header scan
// that tells a header's claim from the file, and the batch plan over folders.

#include "Batch.h"
#include "ContainerScan.h"
#include "Spool.h"
#include "TemporaryOutput.h"
#include "WavWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tovorender;
namespace fs = std::filesystem;

namespace
{
// A scratch folder named after this process's id, so test binaries running at once in separate
// processes never share one. It is emptied on entry in case an earlier process with the same id
// left it behind, and removed whole when the object goes out of scope.
struct Folder
{
    fs::path path = fs::temp_directory_path() / ("tovo-files-test-" + std::to_string (::getpid()));
    Folder()
    {
        fs::remove_all (path);
        fs::create_directories (path);
    }
    ~Folder() { fs::remove_all (path); }

    // Returns the folder's entry names sorted, so a test can compare them against a fixed list
    // whatever order the directory iterator yields.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& e : fs::directory_iterator (path))
            result.push_back (e.path().filename().string());
        std::sort (result.begin(), result.end());
        return result;
    }
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, since the
// stream then yields nothing.
std::string contentOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Writes `bytes` to `path`, replacing any earlier content. The stream is a temporary, so the file
// is closed and flushed by the end of the statement.
void put (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary) << bytes;
}

// Bytes in memory; from the n-th call on (appends and rewrites counted
// together) every write fails, as on a disk that fills up.
class MemorySink final : public Sink
{
public:
    explicit MemorySink (int failFromCall = -1) : failFrom (failFromCall) {}

    // Appends only while no failure has been seen. A refused append leaves `bytes` exactly as it
    // was, as a write that failed on a full disk would.
    bool append (const void* data, std::size_t size) override
    {
        if (failing())
            return false;
        const auto* b = static_cast<const unsigned char*> (data);
        bytes.insert (bytes.end(), b, b + size);
        return true;
    }
    // Changes bytes already written. A range that reaches past the current end is refused just as
    // a call made after the failure point is.
    bool rewrite (std::uint64_t offset, const void* data, std::size_t size) override
    {
        if (failing() || offset + size > bytes.size())
            return false;
        std::memcpy (bytes.data() + offset, data, size);
        return true;
    }
    std::uint64_t size() const override { return bytes.size(); }
    // The text names a cause only once a call has been refused, so a writer that reports `error()`
    // after a failed call gets a reason.
    std::string error() const override { return failed ? "No space left on device" : ""; }

    std::vector<unsigned char> bytes;

private:
    // Decides this call and counts it. With failFrom 2, calls 0 and 1 succeed, and call 2 and
    // every later one fail, because `failed` stays set once true. With the default of -1 nothing
    // ever fails.
    bool failing()
    {
        failed = failed || (failFrom >= 0 && calls >= failFrom);
        ++calls;
        return failed;
    }
    // failFrom is the index of the first call to fail, or negative for never. calls counts every
    // append and rewrite, refused ones included.
    int failFrom, calls = 0;
    bool failed = false;
};
} // namespace

//==============================================================================
TEST (RenderTemporaryOutput, CommitsWholeNeverReplacingUnlessAsked)
{
    Folder folder;
    const auto target = (folder.path / "take.wav").string();
    std::string error;

    // Not committed: nothing is left.
    {
        // The temporary is made in the target's own folder, which is why that folder holds one
        // entry while the file is open.
        auto file = TemporaryOutput::create (target, error);
        ASSERT_NE (file, nullptr) << error;
        EXPECT_TRUE (file->append ("half", 4));
        EXPECT_EQ (folder.names().size(), 1u);
    }
    // Destroyed without a commit: the temporary is gone and no target was created.
    EXPECT_TRUE (folder.names().empty());

    // A file that appears under the name meanwhile is kept.
    auto file = TemporaryOutput::create (target, error);
    ASSERT_NE (file, nullptr) << error;
    file->append ("new", 3);
    // Another writer takes the target name between create and commit. The commit without overwrite
    // must then refuse, leaving that file's bytes and mode untouched.
    put (target, "someone else's");
    ::chmod (target.c_str(), 0640);
    EXPECT_EQ (file->commit (false), target + " exists (--overwrite replaces it)");
    // Dropping the uncommitted output removes its temporary, so only the other writer's take.wav
    // remains in the folder.
    file.reset();
    EXPECT_EQ (contentOf (target), "someone else's");
    EXPECT_EQ (folder.names(), (std::vector<std::string> { "take.wav" }));

    // Replacing keeps the replaced file's permissions.
    file = TemporaryOutput::create (target, error);
    file->append ("new", 3);
    // A rewrite inside what was already appended changes the committed bytes: "new" becomes "New".
    file->rewrite (0, "N", 1);
    EXPECT_EQ (file->commit (true), "");
    EXPECT_EQ (contentOf (target), "New");
    struct stat info {};
    ::stat (target.c_str(), &info);
    // The 0640 mode given to the file being replaced survives the replacement.
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    EXPECT_EQ (folder.names(), (std::vector<std::string> { "take.wav" }));
}

TEST (RenderTemporaryOutput, CreateErrorsNameTheRealCause)
{
    std::string error;
    // /proc takes no new files, and the message says so instead of giving a bare system error. A
    // missing folder gives the system's own reason, after the folder's path.
    EXPECT_EQ (TemporaryOutput::create ("/proc/version", error), nullptr);
    EXPECT_EQ (error, "cannot create files in /proc (the file system there takes no new files)");
    EXPECT_EQ (TemporaryOutput::create ("/nonexistent-folder/x.wav", error), nullptr);
    EXPECT_EQ (error, "cannot create a file in /nonexistent-folder: No such file or directory");
}

TEST (RenderTemporaryOutput, StaleTemporariesOfEndedRunsAreRemoved)
{
    Folder folder;
    const auto target = (folder.path / "take.wav").string();

    // A run that has ended: a child process, waited for.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit (0);
    ::waitpid (gone, nullptr, 0);
    // Temporaries are named .<target>.tovo-<pid>-<n>.part. Only those for the same target whose
    // process has ended count as stale.
    const auto stale = folder.path / (".take.wav.tovo-" + std::to_string (gone) + "-0.part");
    // Process 1 is always running, so this temporary belongs to a live run and must be kept.
    const auto live = folder.path / (".take.wav.tovo-1-0.part"); // init's: alive
    const auto other = folder.path / (".other.wav.tovo-" + std::to_string (gone) + "-0.part");
    for (const auto& p : { stale, live, other })
        put (p, "x");

    // removeStale returns the paths it removed: only the ended run's file for take.wav. The live
    // run's file and the temporary for another target stay.
    EXPECT_EQ (TemporaryOutput::removeStale (target), (std::vector<std::string> { stale.string() }));
    EXPECT_FALSE (fs::exists (stale));
    EXPECT_TRUE (fs::exists (live) && fs::exists (other));
}

//==============================================================================
TEST (RenderSpool, GivesBackEveryFloatExactlyPassAfterPassAndLeavesNoName)
{
    Folder folder;
    const auto target = (folder.path / "take.wav").string();
    // A fixed seed gives the same material on every run, so a failure can be reproduced.
    std::mt19937 random (3);
    for (int channels : { 1, 2 })
    {
        // Samples of every kind a processor may give, past the buffer's size,
        // written and read in pieces of other sizes.
        const std::size_t frames = 150000;
        // 150000 frames per channel is beyond the spool's buffer, so reading back has to go
        // through its file and not only its memory.
        std::vector<std::vector<float>> in ((std::size_t) channels, std::vector<float> (frames));
        // One of each float that is easy to get wrong: negative zero, a denormal, a huge negative
        // value, infinity and 1. memcmp later compares them bit for bit, so even negative zero
        // must come back as negative zero.
        const float special[] = { -0.0f, 1e-42f, -3.0e38f, std::numeric_limits<float>::infinity(), 1.0f };
        for (auto& channel : in)
            for (std::size_t i = 0; i < frames; ++i)
                channel[i] = i % 97 < 5 ? special[i % 97] : std::uniform_real_distribution<float> (-2.0f, 2.0f) (random);

        std::string error;
        auto spool = Spool::create (target, channels, error);
        ASSERT_NE (spool, nullptr) << error;
        // The spool exists but the folder has no entry for it: its file has no name from the
        // moment it is created.
        EXPECT_TRUE (folder.names().empty()) << "the spool has a name: " << folder.names()[0];
        // Write sizes run 1, 8, 57, 400, 2801, 19608 and so on (size * 7 mod 70001, plus 1),
        // clipped to what is left. They never match the read sizes, so buffer edges fall at
        // different frames on the two sides.
        for (std::size_t start = 0, size = 1; start < frames; start += size, size = size * 7 % 70001 + 1)
        {
            const auto n = std::min (size, frames - start);
            // With one channel, both pointers point into channel 0, so the array is valid
            // whichever channel count the spool reads from it.
            const float* at[] = { in[0].data() + start, in.back().data() + start };
            ASSERT_TRUE (spool->write (at, (int) n));
        }
        EXPECT_EQ (spool->frames(), (std::int64_t) frames);

        // Three full passes over the same data. The reads are a small odd size, a size not
        // dividing anything above, and one larger than the whole. Each pass must start again from
        // rewind.
        for (int piece : { 480, 4097, 1 << 20 })
        {
            ASSERT_TRUE (spool->rewind());
            // Ten frames of 9.0 past the end, so a read that delivered more than `frames` would
            // show up as a wrong count.
            std::vector<std::vector<float>> out ((std::size_t) channels, std::vector<float> (frames + 10, 9.0f));
            std::size_t done = 0;
            // read returns how many frames it delivered, or 0 at the end. The loop moves both
            // channel pointers on by that count.
            for (int n; (n = spool->read (std::array<float*, 2> { out[0].data() + done, out.back().data() + done }.data(), piece)) > 0;)
                done += (std::size_t) n;
            EXPECT_EQ (done, frames) << "pieces of " << piece;
            EXPECT_EQ (spool->error(), "");
            for (std::size_t c = 0; c < in.size(); ++c)
                EXPECT_EQ (std::memcmp (in[c].data(), out[c].data(), frames * sizeof (float)), 0) << channels << " channels, pieces of " << piece;
        }
        // Once the spool has been read, a further write is refused.
        EXPECT_FALSE (spool->write (std::array<const float*, 2> { in[0].data(), in[0].data() }.data(), 1)) << "written after reading";
    }
    // The two spools ended with their scope and left nothing in the folder.
    EXPECT_TRUE (folder.names().empty());
    std::string error;
    EXPECT_EQ (Spool::create ("/nonexistent-folder/x.wav", 2, error), nullptr);
    EXPECT_EQ (error, "cannot create a file in /nonexistent-folder: No such file or directory");
}

//==============================================================================
TEST (RenderBatch, SeveralFoldersGoUnderTheirOwnNamesWhichMustDiffer)
{
    Folder folder;
    // Folders a, b and other/a hold one file each, with b's file one level deeper, under sub.
    for (const char* file : { "a/x.wav", "b/sub/y.flac", "other/a/z.wav" })
    {
        fs::create_directories ((folder.path / file).parent_path());
        put (folder.path / file, "");
    }
    // Plans with the test folder as the working directory, "out" as the output folder and
    // recursion on. A suffix also switches the format to flac, so every output then ends in .flac,
    // y.flac included.
    const auto planned = [&] (std::vector<std::string> inputs, const std::string& suffix = "", bool plot = false) {
        Options options;
        options.inputs = std::move (inputs);
        options.outputFolder = "out";
        options.recursive = true;
        options.suffix = suffix;
        options.plot = plot;
        if (! suffix.empty())
            options.format = FileFormat::flac;
        return planBatch (options, folder.path.string());
    };
    // Gives each output relative to out, followed by its picture's file name after a blank when
    // the plan has one.
    const auto outputs = [&] (const BatchPlan& plan) {
        std::vector<std::string> names;
        for (const auto& p : plan.files)
            names.push_back (fs::path (p.output).lexically_relative (folder.path / "out").string() + (p.plot.empty() ? "" : " " + fs::path (p.plot).filename().string()));
        return names;
    };

    const struct
    {
        std::vector<std::string> inputs;
        const char* suffix;
        bool plot;
        std::vector<std::string> outputs;
    } cases[] = {
        { { "a" }, "", false, { "x.wav" } }, // one folder: its files at the top, as always
        { { "a", "b" }, "", false, { "a/x.wav", "b/sub/y.flac" } },
        { { "a/", "b/.", "a/x.wav" }, "", false, { "a/x.wav", "b/sub/y.flac", "x.wav" } },
        { { "b", "a" }, "_lev", true, { "b/sub/y_lev.flac y_lev.png", "a/x_lev.flac x_lev.png" } },
        { { "other/a/z.wav", "a/x.wav" }, ".v2", false, { "z.v2.flac", "x.v2.flac" } },
    };
    // Each case must plan without error and list outputs in input order. For example, "a/" and
    // "b/." name folders a and b, while the lone file a/x.wav lands at the top as x.wav.
    for (const auto& c : cases)
    {
        const auto plan = planned (c.inputs, c.suffix, c.plot);
        EXPECT_EQ (plan.error, "") << c.inputs[0];
        EXPECT_EQ (outputs (plan), c.outputs) << c.inputs[0] << " " << c.suffix;
    }

    // a and other/a both end in the name a, so their files would go under one name. The plan
    // refuses and names both.
    const auto clash = planned ({ "a", "b", "other/a" });
    EXPECT_EQ (clash.error, "two folder inputs share the name a (a and other/a), under which each folder's files go: "
                            "give them in separate runs or rename one");
}

//==============================================================================
TEST (RenderWavWriter, AFailedWriteAtAnyPointIsReported)
{
    // 24-bit stereo blocks of 1000 frames, with a 602-byte bext so the header carries a chunk
    // beyond fmt.
    std::vector<std::int32_t> left (1000, 1 << 20), right (1000, -(1 << 20));
    const std::int32_t* channels[] = { left.data(), right.data() };
    Metadata metadata;
    metadata.bext = std::string (602, 'b');

    // Calls: the header, three blocks, the RIFF size, the data size.
    for (int failAt = 0; failAt <= 5; ++failAt)
    {
        // failAt runs through each of the six calls in turn. Each round uses a fresh sink and a
        // fresh writer.
        MemorySink sink (failAt);
        WavWriter writer (sink, 2, 48000.0, 24, metadata);
        bool ok = true;
        for (int block = 0; block < 3; ++block)
            ok = writer.write (channels, 1000) && ok;
        ok = writer.finish() && ok;
        EXPECT_FALSE (ok) << "a failure at call " << failAt << " went unseen";
    }
    // The same writes to a sink that never fails all succeed, so each failure above comes from the
    // sink alone.
    MemorySink sink;
    WavWriter writer (sink, 2, 48000.0, 24, metadata);
    for (int block = 0; block < 3; ++block)
        ASSERT_TRUE (writer.write (channels, 1000));
    ASSERT_TRUE (writer.finish());
}

TEST (RenderWavWriter, FloatHasTheExtendedFormatAndSizesAddUp)
{
    MemorySink sink;
    std::vector<float> samples (3, 0.5f);
    const float* channels[] = { samples.data() };
    // 32 bits with float samples gives IEEE float data. No metadata is passed.
    WavWriter writer (sink, 1, 44100.0, 32, {});
    ASSERT_TRUE (writer.write (channels, 3));
    ASSERT_TRUE (writer.finish());

    // The scan reads through a callback that refuses any range beyond the bytes written.
    const auto scan = scanContainer ([&] (std::uint64_t offset, void* data, std::size_t size)
                                     {
                                         if (offset + size > sink.bytes.size())
                                             return false;
                                         std::memcpy (data, sink.bytes.data() + offset, size);
                                         return true;
                                     },
                                     sink.bytes.size());
    EXPECT_EQ (scan.kind, ContainerScan::Kind::riff);
    EXPECT_EQ (scan.declaredFrames, 3);
    // Three mono float frames are 12 bytes, so the data starts 12 bytes before the end and nothing
    // is written after it.
    EXPECT_EQ (scan.dataOffset + 12, sink.bytes.size());
    const std::string text (sink.bytes.begin(), sink.bytes.end());
    const auto fmt = text.find ("fmt ");
    ASSERT_NE (fmt, std::string::npos);
    // Four bytes past "fmt " is the low byte of the chunk's size. Four past that is the low byte
    // of the format tag.
    EXPECT_EQ (sink.bytes[fmt + 4], 18) << "float needs the 18-byte format chunk";
    EXPECT_EQ (sink.bytes[fmt + 8], 3) << "format tag: IEEE float";
    // A fact chunk is present, as WAV files whose data is not integer PCM carry one.
    EXPECT_NE (text.find ("fact"), std::string::npos);
}

TEST (RenderWavWriter, PastFourGibibytesTheFileBecomesRf64)
{
    // Keeps the first bytes (the header) and counts the rest.
    class HeaderSink final : public Sink
    {
    public:
        // Keeps only what falls within the first 256 bytes, while length goes on counting
        // everything appended.
        bool append (const void* data, std::size_t size) override
        {
            const auto* b = static_cast<const unsigned char*> (data);
            for (std::size_t i = 0; i < size && length + i < header.size(); ++i)
                header[length + i] = b[i];
            length += size;
            return true;
        }
        // Rewrites must land inside the kept header, which is where the writer's size fields are.
        bool rewrite (std::uint64_t offset, const void* data, std::size_t size) override
        {
            if (offset + size > header.size())
                return false;
            std::memcpy (header.data() + offset, data, size);
            return true;
        }
        std::uint64_t size() const override { return length; }
        std::string error() const override { return {}; }

        std::vector<unsigned char> header = std::vector<unsigned char> (256);
        std::uint64_t length = 0;
    };

    // Reads a little-endian number `bytes` long at `at`, shifting in from the last byte down to
    // the first.
    const auto little = [] (const std::vector<unsigned char>& b, std::size_t at, int bytes)
    {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | b[at + static_cast<std::size_t> (i)];
        return value;
    };

    const int blockFrames = 1 << 16;
    std::vector<float> samples (blockFrames, 0.25f);
    const float* channels[] = { samples.data(), samples.data() };
    // Stereo float is 8 bytes a frame, so 2^32 / 8 frames is exactly 4 GiB of samples. Both terms
    // are whole blocks of 65536 (8192 blocks and 1000 blocks), so the loop writes exactly
    // `frames`.
    const std::uint64_t frames = (std::uint64_t { 1 } << 32) / 8 + 1000 * blockFrames; // past 4 GiB of stereo float
    HeaderSink sink;
    WavWriter writer (sink, 2, 48000.0, 32, {});
    for (std::uint64_t done = 0; done < frames; done += blockFrames)
        ASSERT_TRUE (writer.write (channels, blockFrames));
    ASSERT_TRUE (writer.finish());

    const auto& h = sink.header;
    const std::string text (h.begin(), h.end());
    // Past 4 GiB the 32-bit sizes cannot hold the lengths. The id becomes RF64, and its size field
    // reads 0xFFFFFFFF.
    EXPECT_EQ (text.substr (0, 4), "RF64");
    EXPECT_EQ (little (h, 4, 4), 0xFFFFFFFFu);
    // The chunk at 12 is now ds64. Its 64-bit fields follow its 8-byte id and size: the RIFF size
    // at 20, the data size at 28 and the frame count at 36.
    ASSERT_EQ (text.substr (12, 4), "ds64") << "the reserved chunk did not become ds64";
    EXPECT_EQ (little (h, 20, 8), sink.length - 8);
    const auto data = text.find ("data");
    ASSERT_NE (data, std::string::npos);
    EXPECT_EQ (little (h, data + 4, 4), 0xFFFFFFFFu);
    // The data size counts everything after the data chunk's own 8-byte id and size.
    EXPECT_EQ (little (h, 28, 8), sink.length - (data + 8));
    // The frame count rounded up to whole blocks. Here that is `frames` itself, since it is a
    // multiple of 65536.
    EXPECT_EQ (little (h, 36, 8), (frames + blockFrames - 1) / blockFrames * blockFrames);
}

//==============================================================================
TEST (RenderContainerScan, HeadersThatDisagreeWithTheFile)
{
    // A 16-bit mono WAV of 100 frames, its sizes then set as each case says.
    const auto wav = [] (std::uint32_t riffSize, std::uint32_t dataSize, std::size_t keptBytes)
    {
        // id, u32 and u16 append to b, the numbers in little-endian order as RIFF stores them.
        std::vector<unsigned char> b;
        const auto id = [&] (const char* s) { b.insert (b.end(), s, s + 4); };
        const auto u32 = [&] (std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back (static_cast<unsigned char> (v >> (8 * i))); };
        const auto u16 = [&] (unsigned v) { b.push_back (static_cast<unsigned char> (v)); b.push_back (static_cast<unsigned char> (v >> 8)); };
        id ("RIFF"); u32 (riffSize); id ("WAVE");
        // A 16-byte fmt chunk: PCM, one channel, 48000 Hz, 96000 bytes a second, 2-byte frames and
        // 16 bits.
        id ("fmt "); u32 (16); u16 (1); u16 (1); u32 (48000); u32 (96000); u16 (2); u16 (16);
        id ("data"); u32 (dataSize);
        // 200 bytes of data (100 frames) after the 44-byte header, then the whole is cut to
        // keptBytes.
        b.resize (b.size() + 200, 7);
        b.resize (std::min (b.size(), keptBytes));
        return b;
    };
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
        std::int64_t declaredFrames;
        bool streamed, unfinished;
    } cases[] = {
        { "whole", wav (236, 200, 1000), 100, false, false },
        { "cut in half", wav (236, 200, 144), 100, false, false },
        { "written to a pipe", wav (0xFFFFFFFFu, 0xFFFFFFFFu, 1000), -1, true, false },
        { "never finished", wav (0, 0, 1000), -1, false, true },
        { "size corrupted", wav (236, 0xFFFFFFF0u, 1000), 0x7FFFFFF8, false, false },
    };
    // Whole: 236 is 44 + 200 - 8. Cut to 144 bytes keeps 50 frames, yet the header's claim of 100
    // is what is declared. All-ones sizes mark a stream and zero sizes an unfinished file, both
    // declaring -1. A data size of 0xFFFFFFF0 declares 0x7FFFFFF8 two-byte frames, far more than
    // the file holds.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& bytes = c.bytes;
        const auto scan = scanContainer ([&] (std::uint64_t offset, void* data, std::size_t size)
                                         {
                                             if (offset + size > bytes.size())
                                                 return false;
                                             std::memcpy (data, bytes.data() + offset, size);
                                             return true;
                                         },
                                         bytes.size());
        EXPECT_EQ (scan.kind, ContainerScan::Kind::riff);
        // 12 bytes of RIFF header, 24 of fmt and 8 of data header put the samples at 44 in every
        // case, whatever the sizes claim.
        EXPECT_EQ (scan.dataOffset, 44u);
        EXPECT_EQ (scan.declaredFrames, c.declaredFrames);
        EXPECT_EQ (scan.streamed, c.streamed);
        EXPECT_EQ (scan.unfinished, c.unfinished);
    }
}
