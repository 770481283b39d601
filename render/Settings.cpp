/*
 * Turns a "NAME=VALUE" text from --set into a parameter index and value checked against the
 * plug-in's parameters, and lays those parameters out as a table. parseSetting finds the parameter
 * by case-blind name, then either matches a choice text to its position or parses a number with an
 * optional trailing unit and checks it against the range. Every failure comes back as a message
 * listing the known names or values, with `result` left as it was; an empty return means success.
 */
#include "Settings.h"

#include "Text.h"

#include <algorithm>

namespace tovorender
{

std::string parseSetting (const std::vector<ParameterInfo>& parameters, const std::string& text, Setting& result)
{
    // Only the first '=' splits, so the value may hold more: "A=B=C" gives the name "A" and the
    // value "B=C".
    const auto equals = text.find ('=');
    if (equals == std::string::npos)
        return "--set \"" + text + "\": expected NAME=VALUE, e.g. --set \"Peak Reduction=70\"";

    const auto name = text::trimmed (text.substr (0, equals));
    const auto valueText = text::trimmed (text.substr (equals + 1));

    // The search does not stop at a match, so when two names differ only in case the later one is
    // used.
    int index = -1;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (text::lowerCase (parameters[i].name) == text::lowerCase (name))
            index = static_cast<int> (i);

    if (index < 0)
    {
        std::string known;
        for (const auto& p : parameters)
            known += (known.empty() ? "" : ", ") + p.name;
        return "--set: unknown parameter \"" + name + "\" (parameters: " + known + ")";
    }

    const auto& p = parameters[static_cast<size_t> (index)];
    const std::string where = "--set \"" + p.name + "\": ";

    if (! p.choices.empty())
    {
        std::string known;
        for (size_t c = 0; c < p.choices.size(); ++c)
        {
            if (text::lowerCase (p.choices[c]) == text::lowerCase (valueText))
            {
                // The choice's position in the list is the value: with choices "Off" and "On", the
                // text "on" gives 1.
                result = { index, static_cast<double> (c) };
                return {};
            }
            known += (known.empty() ? "" : " or ") + p.choices[c];
        }
        return where + "\"" + valueText + "\" is not a value of this parameter (" + known + ")";
    }

    // A number, optionally followed by the parameter's unit.
    auto number = valueText;
    // The unit is cut only when something comes before it: with the label "dB", "3 dB" and "3dB"
    // both become "3", while "dB" alone stays and then fails as a number.
    if (! p.label.empty() && number.size() > p.label.size()
        && text::lowerCase (number.substr (number.size() - p.label.size())) == text::lowerCase (p.label))
        number = text::trimmed (number.substr (0, number.size() - p.label.size()));

    double value = 0.0;
    if (! text::parseNumber (number, value))
        return where + "\"" + valueText + "\" is not a number";
    // Both ends are in range; the message quotes the value as typed, unit included.
    if (value < p.start || value > p.end)
        return where + valueText + " is outside " + p.startText + " to " + p.endText;

    result = { index, value };
    return {};
}

std::string parameterListText (const std::vector<ParameterInfo>& parameters)
{
    // At least 4 so the "Name" heading fits even when every name is shorter.
    size_t nameWidth = 4;
    for (const auto& p : parameters)
        nameWidth = std::max (nameWidth, p.name.size());

    // padRight never cuts, so a value text longer than 34 characters pushes that row's default to
    // the right.
    std::string out = text::padRight ("Name", nameWidth) + "  " + text::padRight ("Values", 34) + "Default\n";
    for (const auto& p : parameters)
    {
        std::string values;
        if (p.choices.empty())
            values = p.startText + " to " + p.endText;
        else
            for (const auto& c : p.choices)
                values += (values.empty() ? "" : " | ") + c;
        out += text::padRight (p.name, nameWidth) + "  " + text::padRight (values, 34) + p.defaultText + "\n";
    }
    return out;
}

} // namespace tovorender
