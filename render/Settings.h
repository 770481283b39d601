#pragma once

// Parameters by the names and value texts the plug-in shows: a setting
// typed on the command line checked against them, and the list of them.

#include <string>
#include <vector>

namespace tovorender
{

// A parameter as the plug-in shows it. Choice and switch parameters carry
// their value texts by index; real ones a range in their own units.
struct ParameterInfo
{
    std::string name;
    std::string label;                // unit, may be empty
    double start = 0.0, end = 1.0;    // real units (index for choices)
    double defaultValue = 0.0;
    std::vector<std::string> choices; // empty for real parameters
    std::string startText, endText, defaultText;
};

struct Setting
{
    int parameterIndex = -1;
    double value = 0.0; // real units, or the choice index
};

// "Peak Reduction=70" against the plug-in's parameters: names and value texts
// match without regard to case; a real value may carry its unit. An error
// text when the name is unknown or the text does not parse or lies outside
// the range (values are never clamped silently).
std::string parseSetting (const std::vector<ParameterInfo>& parameters, const std::string& text, Setting& result);

std::string parameterListText (const std::vector<ParameterInfo>& parameters);

} // namespace tovorender
