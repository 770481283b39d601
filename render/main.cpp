// tovo-render: levels audio files offline with the plug-in's own processor,
// several at once, with a report and, on request, a picture of each render.
// `tovo-render --help` lists the options.

#include "Render.h"

#include "LookAndFeel.h"
#include "Palette.h"
#include "PluginProcessor.h"
#include "PresetFile.h"

#include <condition_variable>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
using namespace tovorender;

// Set by Ctrl-C or a termination request: the workers stop at their next
// block and remove their unfinished files.
std::atomic<bool> cancelled { false };

extern "C" void requestStop (int)
{
    cancelled.store (true);
}

int usageError (const std::string& message)
{
    std::cerr << "tovo-render: " << message << "\n(tovo-render --help lists the options)\n";
    return 2;
}

int settingsError (const std::string& message)
{
    std::cerr << "tovo-render: " << message << "\nNothing was rendered.\n";
    return 2;
}

// The preset, then the settings, on one processor; an error text or "".
std::string applySettings (TovoProcessor& processor, const Options& options)
{
    if (! options.presetFile.empty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.presetFile);
        juce::MemoryBlock bytes;
        switch (vantrel::tovo::readPresetFile (file, bytes))
        {
            case vantrel::tovo::PresetRead::notAFile:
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

    const auto parameters = describeParameters (processor);
    for (const auto& text : options.settings)
    {
        Setting setting;
        if (auto error = parseSetting (parameters, text, setting); ! error.empty())
            return error;
        applySetting (processor, setting);
    }
    return {};
}

std::string displayName (const juce::File& file)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    return (file.isAChildOf (cwd) ? file.getRelativePathFrom (cwd) : file.getFullPathName()).toStdString();
}

struct Planned
{
    Job job;
    std::string error; // found while planning: the file is reported failed
    std::int64_t frames = 0;
    double sampleRate = 0.0;
};

// Inputs to jobs: folders become their audio files (hidden files skipped),
// each output keeps the input's place below its folder argument.
std::vector<Planned> plan (const Options& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto outputFolder = cwd.getChildFile (options.outputFolder);
    std::vector<Planned> planned;

    const auto add = [&] (const juce::File& input, const juce::File& output)
    {
        Planned p;
        p.job.input = input;
        p.job.inputName = displayName (input);
        p.job.output = options.format ? output.withFileExtension (extensionOf (*options.format)) : output;
        if (options.plot)
            p.job.plot = p.job.output.withFileExtension (".png");
        p.job.requestedBits = options.bits;
        p.job.overwrite = options.overwrite;
        p.job.cancelled = &cancelled;
        planned.push_back (p);
    };

    for (const auto& argument : options.inputs)
    {
        const auto input = cwd.getChildFile (argument);
        if (! input.isDirectory())
        {
            add (input, outputFolder.getChildFile (input.getFileName()));
            continue;
        }
        auto files = input.findChildFiles (juce::File::findFiles, options.recursive, "*");
        files.sort();
        const auto before = planned.size();
        for (const auto& file : files)
            if (formatFromExtension (file.getFileExtension().toStdString()) && ! file.isHidden()
                && ! file.getFileName().startsWith ("."))
                add (file, outputFolder.getChildFile (file.getRelativePathFrom (input)));
        if (planned.size() == before)
        {
            Planned p;
            p.job.inputName = displayName (input);
            p.error = "no WAV, AIFF or FLAC files in this folder";
            planned.push_back (p);
        }
    }

    // Two inputs must not write one file (a.wav and a.flac share a.png), and
    // no output may replace another input. (Its own input is checked with the file.)
    std::set<juce::String> inputs;
    for (const auto& p : planned)
        if (p.error.empty())
            inputs.insert (p.job.input.getFullPathName());
    std::map<juce::String, std::string> writers;
    for (auto& p : planned)
    {
        if (! p.error.empty())
            continue;
        for (const auto& target : { p.job.output, p.job.plot })
        {
            const auto path = target.getFullPathName();
            if (target == juce::File() || ! p.error.empty())
                continue;
            if (path != p.job.input.getFullPathName() && inputs.count (path) > 0)
                p.error = "its output " + displayName (target) + " would replace another input";
            else if (const auto found = writers.find (path); found != writers.end())
                p.error = "its output " + displayName (target) + " is also written for " + found->second;
        }
        if (! p.error.empty())
            continue;
        for (const auto& target : { p.job.output, p.job.plot })
            if (target != juce::File())
                writers[target.getFullPathName()] = p.job.inputName;

        const auto length = audioLengthOf (p.job.input);
        p.frames = length.frames;
        p.sampleRate = length.sampleRate;
    }
    return planned;
}

int terminalWidth()
{
    winsize size {};
    return ioctl (STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}
} // namespace

int main (int argc, char** argv)
{
    // A file size limit must surface as a write error, not end the process.
    std::signal (SIGXFSZ, SIG_IGN);
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);

    const auto parsed = parseArguments (std::vector<std::string> (argv + 1, argv + argc));
    const auto& options = parsed.options;
    if (options.help)
    {
        std::cout << usageText();
        return 0;
    }
    if (! parsed.error.empty())
        return usageError (parsed.error);

    juce::ScopedJuceInitialiser_GUI juceRuntime;

    TovoProcessor settingsHolder;
    if (options.listParameters)
    {
        std::cout << parameterListText (describeParameters (settingsHolder));
        return 0;
    }
    if (const auto error = applySettings (settingsHolder, options); ! error.empty())
        return settingsError (error);

    const auto jsonFile = options.jsonFile.empty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (options.jsonFile);
    if (jsonFile != juce::File() && jsonFile.exists() && ! options.overwrite)
        return settingsError ("--json " + options.jsonFile + " exists (--overwrite replaces it)");

    auto planned = plan (options);
    const int workers = juce::jlimit (1, (int) planned.size(),
                                      options.jobs > 0 ? options.jobs : (int) juce::jmax (1u, std::thread::hardware_concurrency()));

    // One processor per worker, each with the same state.
    juce::MemoryBlock state;
    settingsHolder.getStateInformation (state);
    std::vector<std::unique_ptr<TovoProcessor>> processors;
    for (int w = 0; w < workers; ++w)
    {
        processors.push_back (std::make_unique<TovoProcessor>());
        processors.back()->restoreState (state.getData(), (int) state.getSize());
    }
    std::unique_ptr<vantrel::context::LookAndFeel> plotStyle;
    if (options.plot)
        plotStyle = std::make_unique<vantrel::context::LookAndFeel> (juce::Colour (tovoui::palette::accent));

    const size_t count = planned.size();
    std::vector<FileReport> reports (count);
    std::vector<std::atomic<std::int64_t>> framesDone (count);
    std::vector<char> finished (count, 0); // guarded by `lock`
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> nextJob { 0 };

    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back ([&, w]
        {
            auto& processor = *processors[(size_t) w];
            for (size_t i = nextJob++; i < count; i = nextJob++)
            {
                FileReport report;
                if (! planned[i].error.empty())
                {
                    report.input = planned[i].job.inputName;
                    report.error = planned[i].error;
                }
                else
                {
                    try
                    {
                        report = renderFile (processor, planned[i].job, framesDone[i], plotStyle.get(), &processor.reductionMeter);
                    }
                    catch (const std::exception& e)
                    {
                        report.input = planned[i].job.inputName;
                        report.error = std::string ("internal error: ") + e.what();
                    }
                }
                const std::lock_guard<std::mutex> guard (lock);
                reports[i] = std::move (report);
                finished[i] = 1;
                changed.notify_all();
            }
        });

    // Progress: a redrawn bar on a terminal, a line per file otherwise.
    const bool terminal = isatty (STDERR_FILENO) != 0;
    double totalSeconds = 0.0;
    for (const auto& p : planned)
        totalSeconds += p.sampleRate > 0.0 ? (double) p.frames / p.sampleRate : 0.0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::vector<char> announced (count, 0);
    size_t done = 0;
    bool failures = false;

    while (done < count)
    {
        std::unique_lock<std::mutex> guard (lock);
        changed.wait_for (guard, std::chrono::milliseconds (200));

        double secondsDone = 0.0;
        for (size_t i = 0; i < count; ++i)
            if (planned[i].sampleRate > 0.0)
                secondsDone += (double) juce::jmin (framesDone[i].load(), planned[i].frames) / planned[i].sampleRate;
        const double elapsed = juce::jmax (1e-3, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
        const double speed = secondsDone / elapsed;

        for (size_t i = 0; i < count; ++i)
        {
            if (! finished[i] || announced[i])
                continue;
            announced[i] = 1;
            ++done;
            const auto& r = reports[i];
            if (terminal && ! options.quiet)
                std::cerr << "\r\033[K";
            if (! r.error.empty())
            {
                failures = true;
                std::cerr << "tovo-render: " << r.input << ": " << r.error << "\n";
            }
            else if (! terminal && ! options.quiet)
                std::cerr << "[" << done << "/" << count << "] " << r.input << " -> " << displayName (juce::File (r.output))
                          << " (" << juce::String (r.renderSeconds, 2) << " s, "
                          << juce::String (r.seconds / juce::jmax (1e-6, r.renderSeconds), 1) << "x realtime)\n";
        }
        if (terminal && ! options.quiet)
        {
            const double left = speed > 0.0 ? (totalSeconds - secondsDone) / speed : -1.0;
            std::cerr << "\r" << progressLine ((int) done, (int) count, totalSeconds > 0.0 ? secondsDone / totalSeconds : 0.0,
                                               speed, left, terminalWidth() - 1)
                      << "\033[K" << std::flush;
        }
    }
    for (auto& t : threads)
        t.join();
    if (terminal && ! options.quiet)
        std::cerr << "\r\033[K" << std::flush;

    if (! options.quiet)
        std::cout << reportTable (reports)
                  << summaryLine (reports, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);

    if (jsonFile != juce::File())
    {
        const auto json = reportJson (reports, settingTexts (settingsHolder));
        if (const auto error = writeFileSafely (jsonFile, json.data(), json.size()); ! error.empty())
        {
            std::cerr << "tovo-render: " << error << "\n";
            failures = true;
        }
    }
    if (cancelled)
        return 130;
    return failures ? 1 : 0;
}
