/*
 * Turns a message being answered into the markdown quote at the head of a reply, and takes such a
 * quote off again when that reply is quoted itself. wrap() writes the quote and quotedText()
 * recognises it by a pattern of the same shape, so a change to the layout in one has to be made in
 * the other.
 */
#include "tavik_messenger/chat/reply_quote.h"

#include <QRegularExpression>

#include "tavik_messenger/timeline/post_document.h"
#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik {
namespace {

// One line of at most kExcerptCodePoints code points; a surrogate pair is never cut in half.
QString excerptOf(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // Whitespace is collapsed before the cut, so a run of blanks or line breaks costs one code
    // point and the excerpt cannot end the quote line early.
    QString line = QString(text).replace(space, QStringLiteral(" ")).trimmed();
    qsizetype units = 0;
    // With 299 letters followed by an emoji stored as a surrogate pair, the loop takes 300 code
    // points and ends at 301 units.
    for (int points = 0; units < line.size() && points < ReplyQuote::kExcerptCodePoints; ++points) {
        units += line[units].isHighSurrogate() && units + 1 < line.size() && line[units + 1].isLowSurrogate()
                     ? 2
                     : 1;
    }
    line.truncate(units);
    return line;
}

}  // namespace

QString ReplyQuote::quotedText(const QString& text, bool markdown) {
    if (!markdown) return text;
    // The two quote lines that wrap() writes, and the empty line after them.
    static const QRegularExpression opening(
        QStringLiteral("\\A> \\[\u21AA [^\\n]*\\]\\(#tavik-message-[1-9][0-9]{0,14}\\)\\r?\\n> [^\\n]*(\\r?\\n){2}"));
    QString own = text;
    // The anchor \A limits this to the quote at the very start; quotes further down stay.
    own.remove(opening);
    return PostDocument::parse(own, false, false).plainText;
}

QString ReplyQuote::wrap(const QString& body, bool bodyIsMarkdown) const {
    return QStringLiteral("> [↪ ") + reply_quote::markdownLiteral(author) +
           QStringLiteral("](#tavik-message-") + QString::number(sequence) + QStringLiteral(")\n> ") +
           reply_quote::markdownLiteral(excerptOf(text)) + QStringLiteral("\n\n") +
           (bodyIsMarkdown ? body : reply_quote::markdownLiteral(body));
}

}  // namespace tavik
