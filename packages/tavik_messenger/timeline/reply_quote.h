#pragma once

// The anchor a reply quote links to ("#tavik-message-" and the quoted message's sequence), and the escape
// that lets plain text stand inside a markdown post.

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::reply_quote {

// The sequence of a quote anchor: 1 to 15 digits, the first not 0; none for anything else.
std::optional<std::int64_t> quotedSequence(std::string_view href);

// `text` written so that a markdown renderer shows it as it is: markdown punctuation gets a backslash, and
// so do "&" (it would start an entity), ":" and "@" (bare addresses would become links with the escapes
// showing inside them) and a "=" that starts a line (a heading underline); blanks and tabs at the start or
// end of a line become character references (the parser drops them, four make a code block, two at the end
// a line break). Line breaks stay line breaks.
QString markdownLiteral(const QString& text);

}  // namespace tavik::reply_quote
