#pragma once

// The words a reply quotes from a message: a markdown message as it reads, and without the quote it opens with
// when it is a reply itself (a quote quotes only the words of the message it answers).

#include <QString>

namespace tavik::reply_quote {

QString quotedText(const QString& text, bool markdown);

}  // namespace tavik::reply_quote
