#pragma once

// The product's colours that more than the front panel shows: tovo-render's
// pictures take the same accent. A header of constants, so reading it links
// nothing of the editor.

#include <cstdint>

namespace tovoui::palette
{
constexpr std::uint32_t accent = 0xFFFFD59B; // warm cream (ARGB)
} // namespace tovoui::palette
