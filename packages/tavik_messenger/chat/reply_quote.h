#pragma once

// The quoted message of a reply, kept per conversation by the chat screen.

#include <QString>

#include <cstdint>

namespace tavik {

struct ReplyQuote {
    static constexpr int kExcerptCodePoints = 300;

    std::int64_t sequence = 0;
    // The sender's display name at the time of the reply.
    QString author;
    QString text;

    // The quote as a two-line markdown block quote (a link with the author's name to the quoted message,
    // then the text on one line, cut to 300 code points), an empty line and `body`; a plain-text body is
    // escaped so that it shows as it was typed.
    QString wrap(const QString& body, bool bodyIsMarkdown) const;

    // The text to quote from a message: a markdown message as it reads, and without the quote it opens
    // with when it is a reply itself (a quote quotes only the words of the message it answers).
    static QString quotedText(const QString& text, bool markdown);

    friend bool operator==(const ReplyQuote&, const ReplyQuote&) = default;
};

}  // namespace tavik
