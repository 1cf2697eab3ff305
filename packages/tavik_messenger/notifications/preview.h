#pragma once

// What a desktop notice may show of a message: only the text of a plain, untransformed message, cleaned of
// control, formatting and direction-changing characters, so that a notice never leaks encrypted content
// and a peer cannot disguise what the notice says.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

#include "tavik_messenger/desktop/notification_types.h"

namespace tavik::preview {

// Longest preview in code points; a longer text is cut there and "…" appended.
inline constexpr std::size_t kMaxPreviewCodePoints = 240;

// True when the message's "content" is an envelope of version 1 without transforms whose content type
// (parameters dropped, trimmed, lower-cased) is "text/plain" or "text/markdown". TypeError when
// "content_type" is present but not text.
bool canPreview(const boost::json::object& message);

// "event_id" and "sender_id" (both must be text: TypeError otherwise), plus "preview" and
// "preview_kind" = "plain" for a previewable message with a non-empty cleaned text.
NotificationPreview notificationPreview(const boost::json::object& message);

// The shown form of a text: white-space runs become one space, invisible and direction-changing
// characters go, the ends are trimmed and the result is cut at kMaxPreviewCodePoints. FormatError when the
// text is not valid UTF-8.
std::string cleanText(std::string_view utf8Text);

}  // namespace tavik::preview
