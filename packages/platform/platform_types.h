#pragma once

// Small value types shared by the platform-service interfaces.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::platform {

// Raw bytes (the same type as the core's tavik::Bytes).
using Bytes = std::vector<std::uint8_t>;

// A size in logical pixels.
struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle in logical pixels, in virtual-desktop coordinates.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tavik::platform
