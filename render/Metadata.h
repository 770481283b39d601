#pragma once

// What a file says about itself besides its audio, carried from the input
// to the output: text tags (title, artist, ...), and from a WAV its
// broadcast (bext), iXML and LIST/INFO chunks as they were.

#include <string>
#include <utility>
#include <vector>

namespace tovorender
{

// The text tags libsndfile reads and writes in each format, by its numbers.
enum class Tag
{
    title = 1,
    copyright = 2,
    software = 3,
    artist = 4,
    comment = 5,
    date = 6,
    album = 7,
    license = 8,
    trackNumber = 9,
    genre = 16
};

struct Metadata
{
    std::vector<std::pair<Tag, std::string>> tags;
    std::string bext, ixml; // chunk bodies, empty when absent
    std::string listInfo;   // a LIST chunk's body, starting with "INFO"
};

} // namespace tovorender
