#pragma once

// A run's inputs turned into files to render: folders become their audio
// files (with -r those of their subfolders too), each output keeps its
// input's place below the folder it was given in (below the folder's own
// name when several folders are given), a shard takes its part, and
// whatever is left out is said. Paths are bytes as the system has them;
// names for people are printable.

#include "Arguments.h"

#include <istream>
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
    std::string error;              // the inputs cannot be planned at all: nothing is rendered
};

BatchPlan planBatch (const Options& options, const std::string& workingFolder);

// The files of shard `shard` (from 1) of `shards`: every shards-th file of
// the list sorted by output name (the same on every machine that has the
// same inputs, wherever they are mounted), in the plan's order.
std::vector<PlannedFile> shardOf (const std::vector<PlannedFile>& files, int shard, int shards);

// Paths, one a line (empty lines left out), or separated by NUL bytes.
std::vector<std::string> readInputList (std::istream& in, bool nulSeparated);

// `path` as people read it: relative to `workingFolder` when inside it, printable.
std::string displayName (const std::string& path, const std::string& workingFolder);

} // namespace tovorender
