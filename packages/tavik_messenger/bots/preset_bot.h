#pragma once

// The edition's preset conversational bot: a constant record that the edition's presentation carries. Its
// installer works on it from the chat screen.

#include <string>

namespace tavik {

struct PresetBot {
    std::string name;  // display name
    std::string url;   // webhook URL: https, path "/webhook"

    bool operator==(const PresetBot&) const = default;
};

}  // namespace tavik
