#include "Text.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>

namespace tovorender
{

namespace text
{
std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t");
    return text.substr (first, last - first + 1);
}

bool parseNumber (const std::string& text, double& result)
{
    if (text.empty())
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (*begin == '+')
        ++begin;
    const auto [stop, error] = std::from_chars (begin, end, result);
    return error == std::errc() && stop == end && std::isfinite (result);
}


std::string fixed (double value, int decimals)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.setf (std::ios_base::fixed);
    out.precision (decimals);
    out << value;
    return out.str();
}


std::string padRight (const std::string& text, size_t width)
{
    return text.size() >= width ? text : text + std::string (width - text.size(), ' ');
}

std::string padLeft (const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string (width - text.size(), ' ') + text;
}
} // namespace text

} // namespace tovorender
