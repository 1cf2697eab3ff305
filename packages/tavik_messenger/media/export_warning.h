#pragma once

// Protected content (a message that carried transforms, or any content of a "dh" or "otp" conversation) is
// warned about before it leaves the messenger.

#include <optional>
#include <string>

namespace tavik {

inline bool needsExportWarning(const std::optional<std::string>& mode, bool transformed) {
    return transformed || mode == "dh" || mode == "otp";
}

}  // namespace tavik
