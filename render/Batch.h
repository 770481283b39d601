#pragma once

// A run's inputs turned into files to render: folders become their audio
// files (with -r those of their subfolders too), each output keeps its
// input's place below the folder it was given in, and whatever is left out
// is said. Paths are bytes as the system has them; names for people are
// printable.

#include "Arguments.h"

#include <string>
#include <vector>

namespace tovorender
{

struct PlannedFile
{
    std::string input, output, plot; // plot: empty when not wanted
    std::string inputName;           // printable, relative to the working folder when inside it
    std::string outputName;          // below the output folder: the dither's seed
    std::string error;               // found while planning: the file is reported failed
    bool skipped = false;            // --skip-existing found its output
};

struct BatchPlan
{
    std::vector<PlannedFile> files;
    std::vector<std::string> notes; // what the folders held that is not rendered, and why
};

BatchPlan planBatch (const Options& options, const std::string& workingFolder);

// `path` as people read it: relative to `workingFolder` when inside it, printable.
std::string displayName (const std::string& path, const std::string& workingFolder);

} // namespace tovorender
