// tovo-render: levels audio files offline with the plug-in's own processor,
// several at once, with a report and, on request, a picture of each render.
// `tovo-render --help` lists the options.

#include "Render.h"

#include "AudioInput.h"
#include "Batch.h"
#include "Isa.h"
#include "LookAndFeel.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "PresetFile.h"
#include "TemporaryOutput.h"
#include "Text.h"

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
using namespace tovorender;

// Set by Ctrl-C or a termination request: the workers stop at their next
// block and remove their unfinished files.
std::atomic<bool> cancelled { false };

// The first signal asks the workers to stop at their next block and remove
// their unfinished files; a second one ends the process at once (a later
// run removes what it left).
extern "C" void requestStop (int signalNumber); // declared for clang's -Wmissing-prototypes
extern "C" void requestStop (int signalNumber)
{
    // exchange returns the previous value, so only a second signal finds it already true;
    // restoring the default action and raising the signal again ends the process as if no handler
    // were installed.
    if (cancelled.exchange (true))
    {
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }
}

// Status 2, with a pointer to --help, for command lines that cannot be understood.
int usageError (const std::string& message)
{
    std::cerr << "tovo-render: " << message << "\n(tovo-render --help lists the options)\n";
    return 2;
}

// Also status 2; every caller reaches it before any worker thread starts, so the closing line
// holds.
int settingsError (const std::string& message)
{
    std::cerr << "tovo-render: " << message << "\nNothing was rendered.\n";
    return 2;
}

// The preset, then the settings, on one processor; an error text or "".
std::string applySettings (TovoProcessor& processor, const Options& options)
{
    // The preset is restored first, so settings given alongside it override the preset's values on
    // the same processor.
    if (! options.presetFile.empty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.presetFile);
        juce::MemoryBlock bytes;
        // Each failing outcome yields its own message; only `read` goes on to hand the bytes to
        // the processor.
        switch (vantrel::tovo::readPresetFile (file, bytes))
        {
            case vantrel::tovo::PresetRead::notAFile:
                // exists() separates a path that is there but not a regular file from one that is
                // missing.
                return "--preset " + options.presetFile + (file.exists() ? ": not a regular file" : ": no such file");
            case vantrel::tovo::PresetRead::tooLarge:
                return "--preset " + options.presetFile + ": this file is too large to be a Tovo preset";
            case vantrel::tovo::PresetRead::unreadable:
                return "--preset " + options.presetFile + ": cannot read the file";
            case vantrel::tovo::PresetRead::read:
                break;
        }
        if (! processor.restoreState (bytes.getData(), (int) bytes.getSize()))
            return "--preset " + options.presetFile + ": not a valid Tovo preset (the plug-in rejects it)";
    }

    // The parameter list is described once and reused for every setting; the first setting that
    // fails to parse stops the loop, and its error text is returned as is.
    const auto parameters = describeParameters (processor);
    for (const auto& text : options.settings)
    {
        Setting setting;
        if (auto error = parseSetting (parameters, text, setting); ! error.empty())
            return error;
        applySetting (processor, setting);
    }
    // An empty string means the preset and all settings were applied.
    return {};
}

// --save-preset: the processor's state, as the plug-in saves a preset,
// written whole or not at all. An exit status.
int saveSettings (TovoProcessor& processor, const Options& options)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (options.savePreset).getFullPathName().toStdString();
    std::error_code ignored;
    // symlink_status does not follow a link, so a link, even a dangling one, counts as an existing
    // file; if the status cannot be read, the path counts as absent.
    if (! options.overwrite && std::filesystem::exists (std::filesystem::symlink_status (path, ignored)))
        return settingsError ("--save-preset " + text::printable (options.savePreset) + " exists (--overwrite replaces it)");
    TemporaryOutput::removeStale (path);
    // A non-empty error text from the write aborts with status 2.
    if (const auto error = writeFileWhole (path, state.getData(), state.getSize(), options.overwrite); ! error.empty())
        return settingsError ("--save-preset " + text::printable (options.savePreset) + ": " + text::printable (error));
    if (! options.quiet)
        std::cerr << "tovo-render: settings saved as a preset in " << text::printable (options.savePreset) << "\n";
    return 0;
}

// Each planned file and what it would write, for --dry-run; false when some
// file would fail.
bool listPlan (const BatchPlan& plan, const std::string& workingFolder)
{
    // Stays true only while no entry has a planning error or an input that cannot be found;
    // skipped entries still count as clean.
    bool clean = true;
    for (const auto& p : plan.files)
    {
        std::error_code missing;
        if (! p.error.empty())
        {
            std::cout << p.inputName << ": " << p.error << "\n";
            clean = false;
        }
        else if (! std::filesystem::exists (p.input, missing))
        {
            // exists() reports a failure to check through `missing`; when it is not set, the file
            // is simply absent.
            std::cout << p.inputName << ": " << text::printable (missing ? missing.message() : "No such file or directory") << "\n";
            clean = false;
        }
        else
            std::cout << p.inputName << " -> " << displayName (p.output, workingFolder)
                      << (p.plot.empty() ? std::string() : ", " + displayName (p.plot, workingFolder))
                      << (p.skipped ? " (exists: skipped)" : "") << "\n";
    }
    // Notes are printed after the files and have no effect on the result.
    for (const auto& n : plan.notes)
        std::cout << "note: " << n << "\n";
    return clean;
}

// Columns of the terminal on `fd`, 0 when it is not one.
int terminalWidth (int fd)
{
    winsize size {};
    // isatty is checked first, so ioctl is only asked about terminals; a failed ioctl also gives
    // 0.
    return isatty (fd) != 0 && ioctl (fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
} // namespace

int main (int argc, char** argv)
{
    // A file size limit must surface as a write error, not end the process.
    std::signal (SIGXFSZ, SIG_IGN);
    // Installed before anything else runs, so a stop at any later point sets `cancelled`.
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);

    const auto parsed = parseArguments (std::vector<std::string> (argv + 1, argv + argc));
    const auto& options = parsed.options;
    // --help is honoured before the parse error is looked at, so it works even alongside arguments
    // that fail to parse.
    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }
    if (! parsed.error.empty())
        return usageError (parsed.error);
    if (options.version)
    {
        std::cout << "tovo-render " TOVO_VERSION "\n"
                  << "engine: " << vantrel::tovo::isa::name (vantrel::tovo::isa::active()) << " instruction set\n"
                  << libsndfileVersion() << "\n";
        return 0;
    }

    // Lives until main returns, so every processor and the plot style below are made and destroyed
    // while it exists.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Holds the preset and settings; its state is later copied into each worker's processor and
    // its setting texts go into the report.
    TovoProcessor settingsHolder;
    if (options.listParameters)
    {
        std::cout << parameterListText (describeParameters (settingsHolder));
        return 0;
    }
    if (const auto error = applySettings (settingsHolder, options); ! error.empty())
        return settingsError (error);

    // Input "-": the paths on standard input, in its place.
    auto inputs = options.inputs;
    // Only the first "-" is replaced, and the listed paths take its place: inputs a - b with x and
    // y listed become a x y b.
    if (const auto dash = std::find (inputs.begin(), inputs.end(), "-"); dash != inputs.end())
    {
        const auto listed = readInputList (std::cin, options.nulSeparated);
        if (listed.empty())
            return usageError ("no input paths on standard input (-)");
        inputs.insert (inputs.erase (dash), listed.begin(), listed.end());
    }

    // Only a preset to save.
    if (inputs.empty())
        return saveSettings (settingsHolder, options);

    // The report's file is made (empty, under a temporary name) before any
    // render, so that a place it cannot go is known first.
    const auto workingFolder = std::filesystem::current_path().string();
    const bool jsonToOutput = options.jsonFile == "-";
    std::unique_ptr<TemporaryOutput> jsonOutput;
    if (! options.jsonFile.empty() && ! jsonToOutput)
    {
        const auto path = (std::filesystem::path (workingFolder) / options.jsonFile).string();
        std::error_code error;
        // The same rule as for --save-preset: an existing path, links included, is refused unless
        // --overwrite is given.
        if (std::filesystem::exists (std::filesystem::symlink_status (path, error)) && ! options.overwrite)
            return settingsError ("--json " + text::printable (options.jsonFile) + " exists (--overwrite replaces it)");
        TemporaryOutput::removeStale (path);
        std::string reason;
        jsonOutput = TemporaryOutput::create (path, reason);
        if (jsonOutput == nullptr)
            return settingsError ("--json " + text::printable (options.jsonFile) + ": " + text::printable (reason));
    }

    // A copy of the options with "-" expanded, so the planner sees the real input list.
    auto listed = options;
    listed.inputs = inputs;
    auto plan = planBatch (listed, workingFolder);
    if (! plan.error.empty())
        return settingsError (plan.error);
    // A dry run ends here, before any preset is saved or any file is rendered; status 1 means some
    // file would fail.
    if (options.dryRun)
        return listPlan (plan, workingFolder) ? 0 : 1;
    // The preset is saved only once the plan is accepted, and a failure stops the run before any
    // render.
    if (! options.savePreset.empty())
        if (const auto status = saveSettings (settingsHolder, options); status != 0)
            return status;
    const size_t count = plan.files.size();
    // jobs, or the hardware thread count when jobs is not given (at least 1 when that count is 0),
    // clamped to between 1 and the file count: 3 files with jobs 0 on 8 threads give 3 workers.
    const int workers = juce::jlimit (1, juce::jmax (1, (int) count),
                                      options.jobs > 0 ? options.jobs : (int) juce::jmax (1u, std::thread::hardware_concurrency()));

    // One processor per worker, each with the same state.
    juce::MemoryBlock state;
    // The state is captured once, and each worker processor is restored from the same bytes; a
    // refusal stops everything before a thread starts.
    settingsHolder.getStateInformation (state);
    std::vector<std::unique_ptr<TovoProcessor>> processors;
    for (int w = 0; w < workers; ++w)
    {
        processors.push_back (std::make_unique<TovoProcessor>());
        if (! processors.back()->restoreState (state.getData(), (int) state.getSize()))
            return settingsError ("the settings could not be given to the renderer (the processor refused its own state)");
    }
    std::unique_ptr<vantrel::context::LookAndFeel> plotStyle;
    if (options.plot)
        plotStyle = std::make_unique<vantrel::context::LookAndFeel> (juce::Colour (tovoui::palette::accent));

    // An entry is made for every planned file, failed and skipped ones included, so indices match
    // plan.files; lengths and rates stay 0 for files that will not render, so they add nothing to
    // the progress totals.
    std::vector<Job> jobs (count);
    std::vector<std::int64_t> lengths (count, 0);
    std::vector<double> rates (count, 0.0);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& p = plan.files[i];
        // The pointer to `cancelled` lets a render stop part way through a file.
        jobs[i] = { p.input, p.output, p.plot, p.inputName, p.outputName, options.bits, options.overwrite, &cancelled, options.loudness };
        if (p.error.empty() && ! p.skipped)
        {
            const auto length = audioLengthOf (p.input);
            lengths[i] = length.frames;
            rates[i] = length.sampleRate;
        }
    }

    // Preset to notStarted with the input name, so files no worker reached still appear in the
    // report after a stop.
    std::vector<FileReport> reports (count);
    for (size_t i = 0; i < count; ++i)
    {
        reports[i].input = plan.files[i].inputName;
        reports[i].status = FileStatus::notStarted;
    }
    // Written by each render as it goes and read by the progress loop without the lock.
    std::vector<std::atomic<std::int64_t>> framesDone (count);
    std::vector<char> finished (count, 0); // guarded by `lock`
    std::mutex lock;
    std::condition_variable changed;
    // Each fetch-and-increment hands one index to exactly one worker; an index at or past count
    // ends that worker's loop.
    std::atomic<size_t> nextJob { 0 };
    std::atomic<int> running { workers };

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back ([&, w]
        {
            auto& processor = *processors[(size_t) w];
            // No new file once a stop was asked for.
            for (size_t i = nextJob++; i < count && ! cancelled.load(); i = nextJob++)
            {
                const auto& p = plan.files[i];
                FileReport report;
                report.input = p.inputName;
                if (! p.error.empty())
                {
                    report.status = FileStatus::failed;
                    report.error = p.error;
                }
                else if (p.skipped)
                {
                    report.status = FileStatus::skipped;
                    report.output = text::printable (p.output);
                    report.error = displayName (p.output, workingFolder) + " exists";
                }
                else
                {
                    // An exception becomes a failed report; one escaping the thread function would
                    // terminate the process.
                    try
                    {
                        report = renderFile (processor, jobs[i], framesDone[i], plotStyle.get(), &processor.reductionMeter);
                    }
                    catch (const std::exception& e)
                    {
                        report.status = FileStatus::failed;
                        report.error = std::string ("internal error: ") + e.what();
                    }
                }
                // The report and its finished flag are published together under the lock, so the
                // progress loop never sees one without the other.
                const std::lock_guard<std::mutex> guard (lock);
                reports[i] = std::move (report);
                finished[i] = 1;
                changed.notify_all();
            }
            // running drops under the same lock, so when the main loop reads zero, every worker's
            // last report has already been published.
            const std::lock_guard<std::mutex> guard (lock);
            --running;
            changed.notify_all();
        });

    // Progress: a redrawn bar on a terminal, a line per file otherwise.
    const bool terminal = isatty (STDERR_FILENO) != 0;
    double totalSeconds = 0.0;
    for (size_t i = 0; i < count; ++i)
        totalSeconds += rates[i] > 0.0 ? (double) lengths[i] / rates[i] : 0.0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::vector<char> announced (count, 0);
    size_t done = 0;

    // The pass that sees running at zero still announces the remaining reports, then the loop
    // ends.
    for (bool last = false; ! last;)
    {
        std::unique_lock<std::mutex> guard (lock);
        // Wakes on each change or after at most 200 ms; each pass recomputes everything, so a
        // spurious wake is harmless.
        changed.wait_for (guard, std::chrono::milliseconds (200));
        last = running == 0;

        double secondsDone = 0.0;
        for (size_t i = 0; i < count; ++i)
            if (rates[i] > 0.0)
                secondsDone += (double) juce::jmin (framesDone[i].load(), lengths[i]) / rates[i];
        // Elapsed time is at least 1 ms, so speed never divides by zero.
        const double elapsed = juce::jmax (1e-3, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
        const double speed = secondsDone / elapsed;

        for (size_t i = 0; i < count; ++i)
        {
            // Each finished file is announced once, and done counts the announced ones.
            if (! finished[i] || announced[i])
                continue;
            announced[i] = 1;
            ++done;
            const auto& r = reports[i];
            if (terminal && ! options.quiet)
                std::cerr << "\r\033[K";
            // Failures are printed even with --quiet.
            if (r.status == FileStatus::failed)
                std::cerr << "tovo-render: " << r.input << ": " << r.error << "\n";
            else if (! options.quiet)
            {
                for (const auto& w : r.warnings)
                    std::cerr << "tovo-render: warning: " << r.input << ": " << w << "\n";
                if (r.status == FileStatus::skipped)
                    std::cerr << "[" << done << "/" << count << "] " << r.input << ": skipped, " << r.error << "\n";
                else if (! terminal)
                    std::cerr << "[" << done << "/" << count << "] " << r.input << " -> " << displayName (jobs[i].output, workingFolder)
                              << " (" << juce::String (r.renderSeconds, 2) << " s, "
                              << juce::String (r.seconds / juce::jmax (1e-6, r.renderSeconds), 1) << "x realtime)\n";
            }
        }
        // On a terminal a rendered file appears only in the bar's count; the bar is not redrawn on
        // the last pass.
        if (terminal && ! options.quiet && ! last)
        {
            // Remaining audio seconds divided by the current speed; -1 while no speed is known
            // yet.
            const double left = speed > 0.0 ? (totalSeconds - secondsDone) / speed : -1.0;
            std::cerr << "\r" << progressLine ((int) done, (int) count, totalSeconds > 0.0 ? secondsDone / totalSeconds : 0.0,
                                               speed, left, juce::jmax (20, terminalWidth (STDERR_FILENO)) - 1)
                      << "\033[K" << std::flush;
        }
    }
    // By now every worker has decremented running and left its loop.
    for (auto& t : threads)
        t.join();
    if (terminal && ! options.quiet)
        std::cerr << "\r\033[K" << std::flush;

    bool failures = false;
    for (const auto& r : reports)
        failures = failures || r.status == FileStatus::failed;
    // Every file a worker took has been announced by now, so the files left over are the ones
    // never started.
    if (cancelled && count > done)
        std::cerr << "tovo-render: interrupted: " << (count - done) << (count - done == 1 ? " file" : " files") << " not started\n";

    if (! options.quiet)
    {
        // With the JSON on standard output the table goes beside the progress.
        auto& table = jsonToOutput ? std::cerr : std::cout;
        // Width is measured on whichever stream receives the table.
        const int width = terminalWidth (jsonToOutput ? STDERR_FILENO : STDOUT_FILENO);
        table << settingsText (settingTexts (settingsHolder), options.loudness, width) << "\n"
              << reportTable (reports, plan.notes, width)
              << summaryLine (reports, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    }

    if (jsonToOutput || jsonOutput != nullptr)
    {
        const auto json = reportJson (reports, plan.notes, settingTexts (settingsHolder), options.loudness);
        if (jsonToOutput)
            std::cout << json << std::flush;
        else
        {
            // The report goes into the file created before the renders; a failure to commit it
            // counts as a failure of the run.
            jsonOutput->append (json.data(), json.size());
            if (const auto error = jsonOutput->commit (options.overwrite); ! error.empty())
            {
                std::cerr << "tovo-render: --json: " << text::printable (error) << "\n";
                failures = true;
            }
        }
    }
    // An interrupted run returns 130 even when files also failed.
    if (cancelled)
        return 130;
    return failures ? 1 : 0;
}
