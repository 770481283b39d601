/*
 * Small text helpers for the command line and the reports: ASCII case folding and trimming, number
 * parsing and formatting that ignore the locale, escaping of bytes that are not valid printable
 * UTF-8, and column work that counts UTF-8 characters rather than bytes. displayWidth underlies
 * padding and shortening, one column per character, so a character drawn wide still counts as one.
 */
#include "Text.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace tovorender
{

namespace text
{
std::string lowerCase (std::string text)
{
    // Only ASCII letters change; bytes of 0x80 and above stay, so UTF-8 text is left intact.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

std::string trimmed (const std::string& text)
{
    // Only spaces and tabs are cut; a text of nothing else gives "".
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
    // from_chars takes a '-' but not a '+', so one leading '+' is skipped: "+70" parses as 70.
    if (*begin == '+')
        ++begin;
    const auto [stop, error] = std::from_chars (begin, end, result);
    // The whole text must be the number, and a finite one: "70 dB", " 70" and "inf" all fail.
    return error == std::errc() && stop == end && std::isfinite (result);
}


std::string fixed (double value, int decimals)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a '.' whatever the user's locale.
    out.imbue (std::locale::classic());
    out.setf (std::ios_base::fixed);
    out.precision (decimals);
    out << value;
    return out.str();
}


std::string padRight (const std::string& text, size_t width)
{
    // Widths are in characters; a text already as wide or wider comes back whole, never cut.
    const auto used = displayWidth (text);
    return used >= width ? text : text + std::string (width - used, ' ');
}

std::string padLeft (const std::string& text, size_t width)
{
    const auto used = displayWidth (text);
    return used >= width ? text : std::string (width - used, ' ') + text;
}

namespace
{
// Length of the UTF-8 sequence at `at`, 0 when it is not a valid one.
size_t sequenceLength (const std::string& bytes, size_t at)
{
    const auto byte = [&] (size_t i) { return static_cast<unsigned char> (bytes[i]); };
    const auto lead = byte (at);
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // A cut-off sequence at the end fails, as do the leads 0xC0 and 0xC1 (always overlong) and
    // those above 0xF4.
    if (length == 0 || at + length > bytes.size() || (length == 2 && lead < 0xC2) || (length == 4 && lead > 0xF4))
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte (at + i) & 0xC0) != 0x80)
            return 0;
    const auto second = byte (at + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90)
        || (lead == 0xF4 && second > 0x8F))
        return 0; // overlong, surrogate or beyond U+10FFFF
    return length;
}
} // namespace

std::string printable (const std::string& bytes)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t at = 0; at < bytes.size();)
    {
        const auto lead = static_cast<unsigned char> (bytes[at]);
        const auto length = sequenceLength (bytes, at);
        // Invalid bytes and control bytes (below 0x20, and DEL) become "\xNN" one byte at a time,
        // so a lone 0xFF gives "\xff" and the scan picks up again at the next byte; tabs and
        // newlines are escaped too.
        if (length == 0 || lead < 0x20 || lead == 0x7F)
        {
            out += "\\x";
            out += hex[lead >> 4];
            out += hex[lead & 15];
            ++at;
            continue;
        }
        out.append (bytes, at, length);
        at += length;
    }
    return out;
}

size_t displayWidth (const std::string& text)
{
    size_t width = 0;
    for (const char c : text)
        width += (static_cast<unsigned char> (c) & 0xC0) != 0x80 ? 1 : 0;
    return width;
}

std::string shortenMiddle (const std::string& text, size_t width)
{
    if (displayWidth (text) <= width)
        return text;
    // Too narrow for a character plus the ellipsis: dots only.
    if (width < 3)
        return std::string (width, '.');
    // Whole characters from each end, the end getting the spare one.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char> (text[i]) & 0xC0) != 0x80)
            starts.push_back (i);
    // The ellipsis takes one column: width 8 on a 20-character name keeps 7, 3 from the start and
    // 4 from the end; since the text is wider than `width`, both indexes into `starts` are in
    // range.
    const size_t keep = width - 1, head = keep / 2, tail = keep - head;
    return text.substr (0, starts[head]) + "\u2026" + text.substr (starts[starts.size() - tail]);
}

} // namespace text

} // namespace tovorender
