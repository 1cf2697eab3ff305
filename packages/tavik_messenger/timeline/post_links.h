#pragma once

// The small rules around post content: which content type is markdown, what share copies, the public link of
// a community, and which addresses a post may open or embed.

#include <boost/json/object.hpp>
#include <boost/url/url.hpp>

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// A link or image address as the usual HTML rendering of markdown writes it into href and src: every byte
// outside the letters, digits and -_.+!*'(),%#@?=;:/&$~ percent-encoded, so non-ASCII letters, backslashes,
// backticks and brackets come out as %XX and existing escapes stay as they are.
std::string escapeHref(std::string_view address);
// The media type before the first ";", trimmed and lower-cased, is "text/markdown".
bool isMarkdownPost(std::string_view contentType);
// The text, a blank line and the link when there is a link; else the text unchanged.
QString sharedMessageText(const QString& text, const std::optional<QString>& link);
// The public link of a live public community on an https server; none for anything else.
std::optional<std::string> communityShareLink(const boost::json::value& record, std::string_view apiBase);
// An http(s) address with a host, no user information and no control or blank character; none otherwise.
std::optional<boost::urls::url> externalPostLink(std::string_view text);
// Whether the text parses as an http(s) address with a host and no user information.
std::optional<boost::urls::url> webAddress(std::string_view text);
// An https address on port 443 of a public host name (no IP literal, no local names), without fragment.
std::optional<boost::urls::url> externalImageUri(std::string_view text);
// externalImageUri whose path ends in ".mp4", in any case.
std::optional<boost::urls::url> externalVideoUri(std::string_view text);

}  // namespace tavik
