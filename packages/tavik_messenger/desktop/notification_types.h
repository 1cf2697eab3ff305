#pragma once

// What the notifications and the desktop host exchange about desktop notices.

#include <string>

#include "message_pipeline/pipeline/string_map.h"

namespace tavik {

inline constexpr const char* kPermissionGranted = "granted";
inline constexpr const char* kPermissionDenied = "denied";
inline constexpr const char* kPermissionUnsupported = "unsupported";

// The host's notice state: "granted", "denied" or "unsupported", and whether notices are on (true only when
// permission is granted and the user switched them on).
struct NotificationState {
    std::string permission = kPermissionUnsupported;
    bool enabled = false;
    friend bool operator==(const NotificationState&, const NotificationState&) = default;
};

// One new message as handed to the desktop host: "event_id", "sender_id" and, for a previewable plain
// text, "preview" with "preview_kind" = "plain".
using NotificationPreview = StringMap;

}  // namespace tavik
