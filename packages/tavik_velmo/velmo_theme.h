#pragma once

// The Velmo edition's look: Material 3 light from the brand seed #3056D3, page and app bar on #F6F7FB,
// dense outlined inputs (18 px sides, 14 px top and bottom, radius 24, no fill).

#include "tavik_messenger/ui/theme.h"

namespace tavik::velmo {

inline constexpr QRgb kPageBackground = 0xFFF6F7FB;

ui::Theme velmoTheme();

}  // namespace tavik::velmo
