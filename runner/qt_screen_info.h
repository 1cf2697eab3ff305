/*
 * Declares the queries for all screens and for the primary one, both answered synchronously.
 */
#pragma once

// The screens, over QScreen.

#include "platform/screen_info.h"

namespace tavik::runner {

class QtScreenInfo : public platform::ScreenInfo {
public:
    std::vector<platform::ScreenDetails> screens() const override;
    std::optional<platform::ScreenDetails> primaryScreen() const override;
};

}  // namespace tavik::runner
