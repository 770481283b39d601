#pragma once

// Small text helpers shared by the command line, the settings and the
// report: locale-independent numbers, padding, and names fit to print.

#include <string>

namespace tovorender
{

namespace text
{
std::string lowerCase (std::string text);
std::string trimmed (const std::string& text);

// A whole decimal number, independent of the process locale.
bool parseNumber (const std::string& text, double& result);

// `value` with `decimals` digits after the point, whatever the locale.
std::string fixed (double value, int decimals);

// Padding to a width in columns (see displayWidth).
std::string padRight (const std::string& text, size_t width);
std::string padLeft (const std::string& text, size_t width);

// A file name as bytes made fit for a terminal and a report: valid UTF-8
// kept, control characters and bytes that are not UTF-8 written \xNN.
std::string printable (const std::string& bytes);

// Columns a printable text takes: one per character.
size_t displayWidth (const std::string& text);

// At most `width` columns, the middle given up for "…" when too long.
std::string shortenMiddle (const std::string& text, size_t width);
} // namespace text

} // namespace tovorender
