#pragma once

// Which addresses a post may fetch images and videos from. The rules are applied to the URL as Qt will
// request it: Qt rewrites hosts such as "0x7f.1", "127.1", "0177.0.0.1" or "2130706433" to a dotted IPv4
// address and unescapes the path, so checking the text as written would let them past.

#include <QString>
#include <QUrl>

#include <optional>

namespace tavik::remote_address {

// An https URL on port 443 (given or implied) of a public host name, with no user information and no
// fragment. Every IP literal is refused, whatever its notation, and so are single-label names and names
// ending in ".", ".local", ".localhost" or ".internal".
std::optional<QUrl> imageUrl(const QString& text);
// imageUrl whose path, as requested, ends in ".mp4" in any case.
std::optional<QUrl> videoUrl(const QString& text);

}  // namespace tavik::remote_address
