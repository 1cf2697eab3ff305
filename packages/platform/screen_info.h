#pragma once

// The screens attached to the machine, for window placement. A first, small surface.

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_types.h"

namespace tavik::platform {

struct ScreenDetails {
    std::string name;
    Rect frame;
    // The frame without the system's bars and docks.
    Rect visibleFrame;
    double scaleFactor = 1;
};

class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    virtual std::vector<ScreenDetails> screens() const = 0;
    // The main screen, or none when the system reports no screen.
    virtual std::optional<ScreenDetails> primaryScreen() const = 0;
};

}  // namespace tavik::platform
