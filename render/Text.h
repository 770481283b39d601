#pragma once

// Small text helpers shared by the command line, the settings and the
// report: locale-independent numbers and padding.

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

std::string padRight (const std::string& text, size_t width);
std::string padLeft (const std::string& text, size_t width);
} // namespace text

} // namespace tovorender
