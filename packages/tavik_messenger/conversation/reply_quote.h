#pragma once

// The quoted message of a reply, kept per conversation with the drafts and sent around the reply's text.
// The text it quotes is taken from a message by quoted_text.h.

#include <QString>
#include <boost/json/object.hpp>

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

    // The stored form: {"sequence", "author", "text"}.
    boost::json::object toJson() const;
    // TypeError unless `stored` holds an integer sequence and string author and text.
    static ReplyQuote fromJson(const boost::json::object& stored);

    friend bool operator==(const ReplyQuote&, const ReplyQuote&) = default;
};

}  // namespace tavik
