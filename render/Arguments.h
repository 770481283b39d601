#pragma once

// The command line: options to a plain record, or the mistake named.

#include "Delivery.h"
#include "FileFormats.h"

#include <optional>
#include <string>
#include <vector>

namespace tovorender
{

struct Options
{
    std::vector<std::string> inputs;
    std::string outputFolder;
    std::string presetFile;
    std::vector<std::string> settings; // "Name=value text", in order
    std::optional<FileFormat> format;
    int bits = 0;  // 0: keep the input's
    int jobs = 0;  // 0: one per core
    std::string jsonFile; // "-": standard output
    std::string savePreset;
    std::optional<deliver::Target> loudness; // --loudness, with its ceiling
    std::string suffix;   // added to every output's name, before the extension
    int shard = 0, shards = 0; // the shard-th (from 1) of `shards` parts; 0: all
    bool recursive = false;
    bool overwrite = false;
    bool skipExisting = false;
    bool quiet = false;
    bool plot = false;
    bool listParameters = false;
    bool help = false;
    bool version = false;
    bool dryRun = false;
    bool nulSeparated = false; // the list read from standard input (input "-")
};

struct ParsedArguments
{
    Options options;
    std::string error; // empty when the command line is usable
};

ParsedArguments parseArguments (const std::vector<std::string>& arguments);
std::string usageText();

} // namespace tovorender
