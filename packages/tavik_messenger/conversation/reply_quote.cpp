/*
 * Turns a quote into the markdown a reply goes out as, and into JSON and back. The quote keeps and
 * stores its text whole; only wrap() shortens it, on a copy.
 */
#include "tavik_messenger/conversation/reply_quote.h"

#include <QRegularExpression>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik {
namespace {

// One line of at most kExcerptCodePoints code points; a surrogate pair is never cut in half.
QString excerptOf(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // A line break left in the excerpt would end the quote's second line early; "a\n\n b" becomes
    // "a b".
    QString line = QString(text).replace(space, QStringLiteral(" ")).trimmed();
    qsizetype units = 0;
    // `points` counts code points and `units` their UTF-16 length: 300 emoji of two units each
    // keep 600 units.
    for (int points = 0; units < line.size() && points < ReplyQuote::kExcerptCodePoints; ++points) {
        units += line[units].isHighSurrogate() && units + 1 < line.size() && line[units + 1].isLowSurrogate()
                     ? 2
                     : 1;
    }
    line.truncate(units);
    return line;
}

}  // namespace

QString ReplyQuote::wrap(const QString& body, bool bodyIsMarkdown) const {
    // quotedText() finds this opening by its pattern and takes it off again, so the two must
    // change together. Sequence 42 ends the first line with "](#tavik-message-42)".
    return QStringLiteral("> [↪ ") + reply_quote::markdownLiteral(author) +
           QStringLiteral("](#tavik-message-") + QString::number(sequence) + QStringLiteral(")\n> ") +
           reply_quote::markdownLiteral(excerptOf(text)) + QStringLiteral("\n\n") +
           (bodyIsMarkdown ? body : reply_quote::markdownLiteral(body));
}

boost::json::object ReplyQuote::toJson() const {
    boost::json::object stored;
    stored["sequence"] = sequence;
    stored["author"] = author.toStdString();
    stored["text"] = text.toStdString();
    return stored;
}

ReplyQuote ReplyQuote::fromJson(const boost::json::object& stored) {
    ReplyQuote quote;
    quote.sequence = json::requireInt(stored, "sequence");
    quote.author = QString::fromStdString(json::requireString(stored, "author"));
    quote.text = QString::fromStdString(json::requireString(stored, "text"));
    return quote;
}

}  // namespace tavik
