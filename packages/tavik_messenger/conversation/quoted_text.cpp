#include "tavik_messenger/conversation/quoted_text.h"

#include <QRegularExpression>

#include "tavik_messenger/timeline/post_document.h"

namespace tavik::reply_quote {

QString quotedText(const QString& text, bool markdown) {
    if (!markdown) return text;
    // The two quote lines that wrap() writes, and the empty line after them.
    static const QRegularExpression opening(
        QStringLiteral("\\A> \\[\u21AA [^\\n]*\\]\\(#tavik-message-[1-9][0-9]{0,14}\\)\\r?\\n> [^\\n]*(\\r?\\n){2}"));
    QString own = text;
    own.remove(opening);
    return PostDocument::parse(own, false, false).plainText;
}

}  // namespace tavik::reply_quote
