/*
 * Turns a run's inputs into a plan of files to render. planBatch resolves each argument against
 * the working folder and expands folders through folderFiles. It then builds each output path
 * below the output folder, with a new extension, a suffix and a picture where asked. Next it marks
 * clashes as errors on the files concerned, and last it cuts the list down to one shard. Problems
 * with one file go into that file's PlannedFile::error, so it is reported failed while the others
 * still render; only problems that make the whole layout ambiguous set BatchPlan::error.
 */
#include "Batch.h"

#include "Text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace tovorender
{

namespace fs = std::filesystem;

namespace
{
// Any error, a missing path for one, reads as "not the same entry".
bool sameEntry (const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return fs::equivalent (a, b, error);
}

// plural(3, "file", "files") gives "3 files".
std::string plural (std::size_t count, const std::string& one, const std::string& many)
{
    return std::to_string (count) + " " + (count == 1 ? one : many);
}

// The audio files of a folder, sorted, and a note of what was left out.
std::vector<fs::path> folderFiles (const fs::path& folder, bool recursive, const fs::path& outputFolder,
                                   const std::string& name, std::vector<std::string>& notes)
{
    std::vector<fs::path> files;
    std::size_t hidden = 0, otherTypes = 0, subfolders = 0, outputs = 0, unreadable = 0;
    // A stack of folders to visit stands in for recursion; subfolders are pushed only with
    // recursive, and the order does not matter because the result is sorted.
    std::vector<fs::path> pending { folder };
    while (! pending.empty())
    {
        const auto current = pending.back();
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator entries (current, error);
        // An unreadable folder, the given one included, is counted and skipped rather than ending
        // the walk.
        if (error)
        {
            ++unreadable;
            continue;
        }
        for (const auto& entry : entries)
        {
            const auto fileName = entry.path().filename().string();
            std::error_code typeError;
            // An entry whose type cannot be read counts as not a folder, so it is judged by its
            // extension.
            const bool isFolder = entry.is_directory (typeError);
            // The output folder is tested before the hidden-name test, so it is named in the note
            // even when its name starts with a dot, and it is never walked into.
            if (isFolder && sameEntry (entry.path(), outputFolder))
                ++outputs;
            else if (! fileName.empty() && fileName[0] == '.')
                ++hidden;
            else if (isFolder)
            {
                if (recursive)
                    pending.push_back (entry.path());
                else
                    ++subfolders;
            }
            else if (formatFromExtension (entry.path().extension().string()))
                files.push_back (entry.path()); // not regular files too: they are refused by name
            else
                ++otherTypes;
        }
    }
    // Sorting makes the result independent of the order in which the system lists entries.
    std::sort (files.begin(), files.end());

    std::vector<std::string> parts;
    if (otherTypes > 0)
        parts.push_back (plural (otherTypes, "file that is not WAV, AIFF or FLAC", "files that are not WAV, AIFF or FLAC"));
    if (hidden > 0)
        parts.push_back (plural (hidden, "hidden entry", "hidden entries"));
    if (subfolders > 0)
        parts.push_back (plural (subfolders, "subfolder (-r renders them)", "subfolders (-r renders them)"));
    if (outputs > 0)
        parts.push_back ("the output folder");
    if (unreadable > 0)
        parts.push_back (plural (unreadable, "folder that cannot be read", "folders that cannot be read"));
    if (! parts.empty())
    {
        std::string line = name + ": not rendered: ";
        for (std::size_t i = 0; i < parts.size(); ++i)
            line += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        notes.push_back (line);
    }
    return files;
}
} // namespace

std::string displayName (const std::string& path, const std::string& workingFolder)
{
    // lexically_relative works on text alone; an empty result, or one starting with "..", counts
    // as outside, and then the full path is shown. For /w/a/b.wav with working folder /w the name
    // is a/b.wav.
    const auto relative = fs::path (path).lexically_relative (workingFolder);
    const bool inside = ! relative.empty() && relative.native().rfind ("..", 0) != 0;
    return text::printable (inside ? relative.string() : path);
}

// shard must be at least 1. Files are ranked by (outputName, inputName), and the sort is stable,
// so equal keys keep plan order. Ranks shard-1, shard-1+shards and so on are taken, then emitted
// in plan order: with 5 files, shard 2 of 2 takes ranks 1 and 3.
std::vector<PlannedFile> shardOf (const std::vector<PlannedFile>& files, int shard, int shards)
{
    std::vector<std::size_t> order (files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // A file planned without an output (a folder with no audio) goes by its name.
    const auto key = [&files] (std::size_t i) {
        return std::make_pair (files[i].outputName, files[i].inputName);
    };
    std::stable_sort (order.begin(), order.end(), [&] (std::size_t a, std::size_t b) { return key (a) < key (b); });
    std::vector<char> taken (files.size(), 0);
    for (std::size_t rank = static_cast<std::size_t> (shard - 1); rank < order.size(); rank += static_cast<std::size_t> (shards))
        taken[order[rank]] = 1;
    std::vector<PlannedFile> result;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (taken[i] != 0)
            result.push_back (files[i]);
    return result;
}

std::vector<std::string> readInputList (std::istream& in, bool nulSeparated)
{
    std::vector<std::string> paths;
    // The last entry needs no separator after it; empty entries, such as blank lines or doubled
    // NULs, are dropped.
    for (std::string entry; std::getline (in, entry, nulSeparated ? '\0' : '\n');)
        if (! entry.empty())
            paths.push_back (entry);
    return paths;
}

BatchPlan planBatch (const Options& options, const std::string& workingFolder)
{
    BatchPlan plan;
    const fs::path cwd (workingFolder);
    const auto outputFolder = (cwd / options.outputFolder).lexically_normal();

    // Several folders: each under its own name, which must then be theirs alone.
    std::vector<std::pair<fs::path, bool>> arguments; // path, is a folder
    for (const auto& argument : options.inputs)
    {
        const auto input = (cwd / argument).lexically_normal();
        std::error_code error;
        // A path whose type cannot be read is planned as a file.
        arguments.emplace_back (input, fs::is_directory (input, error));
    }
    const auto folderName = [] (const fs::path& folder) {
        // A path ending in a separator has an empty filename, so its name comes from the parent:
        // /music/live/ gives live, while a root gives an empty name.
        return (folder.has_filename() ? folder : folder.parent_path()).filename();
    };
    // Outputs go below each folder's own name only when two or more folders are given; with a
    // single folder, its files go straight into the output folder.
    const bool namedFolders = std::count_if (arguments.begin(), arguments.end(), [] (const auto& i) { return i.second; }) > 1;
    if (namedFolders)
    {
        std::map<fs::path, fs::path> byName;
        for (const auto& [input, isFolder] : arguments)
        {
            if (! isFolder)
                continue;
            const auto name = folderName (input);
            const auto shown = displayName (input.string(), workingFolder);
            if (name.empty())
            {
                plan.error = "the folder " + shown + " has no name to go under the output folder: give its subfolders instead";
                return plan;
            }
            // /a/live and /b/live would both write below live, so the whole run is refused before
            // any file is planned.
            if (const auto found = byName.find (name); found != byName.end())
            {
                plan.error = "two folder inputs share the name " + text::printable (name.string()) + " ("
                           + displayName (found->second.string(), workingFolder) + " and " + shown
                           + "), under which each folder's files go: give them in separate runs or rename one";
                return plan;
            }
            byName[name] = input;
        }
    }

    // For input sub/song.wav with a format whose extension is .flac and the suffix _r, the output
    // is <output folder>/sub/song_r.flac and outputName is sub/song_r.flac.
    const auto add = [&] (const fs::path& input, const fs::path& below)
    {
        PlannedFile p;
        p.input = input.string();
        p.inputName = displayName (p.input, workingFolder);
        auto output = outputFolder / below;
        if (options.format)
            output.replace_extension (extensionOf (*options.format));
        if (! options.suffix.empty())
            output.replace_filename (output.stem().string() + options.suffix + output.extension().string());
        p.output = output.string();
        p.outputName = output.lexically_relative (outputFolder).string();
        if (options.plot)
            p.plot = fs::path (output).replace_extension (".png").string();
        plan.files.push_back (std::move (p));
    };

    for (const auto& [input, isFolder] : arguments)
    {
        if (! isFolder)
        {
            // A file given on its own goes straight into the output folder under its own name,
            // whatever folder it came from.
            add (input, input.filename());
            continue;
        }
        const auto name = displayName (input.string(), workingFolder);
        const auto files = folderFiles (input, options.recursive, outputFolder, name, plan.notes);
        // top is empty when there is one folder, so files keep only their place below it.
        const auto top = namedFolders ? folderName (input) : fs::path();
        for (const auto& file : files)
            add (file, top / file.lexically_relative (input));
        // An empty folder still appears in the plan, as a failed entry, so the run reports it.
        if (files.empty())
        {
            PlannedFile p;
            p.inputName = name;
            p.error = "no WAV, AIFF or FLAC files in this folder";
            plan.files.push_back (std::move (p));
        }
    }

    // Two files that want one picture name both get the longer one: a
    // picture's name never costs a render.
    std::map<std::string, int> plotUsers;
    // Every claim is counted before any renaming, so each file in a clash switches: out/a.wav and
    // out/a.aiff, both wanting out/a.png, get out/a.wav.png and out/a.aiff.png.
    for (const auto& p : plan.files)
        if (p.error.empty() && ! p.plot.empty())
            ++plotUsers[p.plot];
    for (auto& p : plan.files)
        if (p.error.empty() && ! p.plot.empty() && plotUsers[p.plot] > 1)
            p.plot = p.output + ".png";

    // No two inputs write one file, and no output replaces another input.
    // (Its own input is checked with the file.)
    std::set<std::string> inputs;
    // Only inputs that are still planned count as ones an output must not replace.
    for (const auto& p : plan.files)
        if (p.error.empty())
            inputs.insert (p.input);
    std::map<std::string, std::string> writers;
    for (auto& p : plan.files)
    {
        if (! p.error.empty())
            continue;
        for (const auto* target : { &p.output, &p.plot })
        {
            if (target->empty() || ! p.error.empty())
                continue;
            // The output is checked before the picture, and the first error found stops the checks
            // for this file.
            if (*target != p.input && inputs.count (*target) > 0)
                p.error = "its output " + displayName (*target, workingFolder) + " would replace another input";
            else if (const auto found = writers.find (*target); found != writers.end())
                p.error = "its output " + displayName (*target, workingFolder) + " is also written for " + found->second;
        }
        if (! p.error.empty())
            continue;
        // A file refused above claims no path, so it cannot make a later file fail.
        for (const auto* target : { &p.output, &p.plot })
            if (! target->empty())
                writers[*target] = p.inputName;

        std::error_code error;
        // symlink_status means a dangling link at the output still counts as existing; an error
        // reads as absent.
        p.skipped = options.skipExisting && fs::exists (fs::symlink_status (p.output, error));
    }

    // The whole list is planned first, so that every shard refuses the same
    // clashes.
    if (options.shards > 0)
    {
        const auto all = plan.files.size();
        plan.files = shardOf (plan.files, options.shard, options.shards);
        // Shard 2 of 3 over 10 files takes ranks 1, 4 and 7, so the note reads "3 of the 10
        // files".
        plan.notes.push_back ("shard " + std::to_string (options.shard) + " of " + std::to_string (options.shards) + ": "
                              + std::to_string (plan.files.size()) + " of the " + plural (all, "file", "files"));
    }
    return plan;
}

} // namespace tovorender
