/*
 * Two independent conversions for reply quotes: one reads a message sequence out of an anchor, the
 * other escapes plain text for markdown. The escaper goes line by line and splits each line into
 * leading blanks, a middle part and trailing blanks, because blanks turn into character references
 * while the middle gets backslashes.
 */
#include "tavik_messenger/timeline/reply_quote.h"

namespace tavik::reply_quote {

std::optional<std::int64_t> quotedSequence(std::string_view href) {
    constexpr std::string_view prefix = "#tavik-message-";
    if (!href.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = href.substr(prefix.size());
    // Fifteen digits stay far below the 64-bit limit, so the sum below cannot overflow. Refusing a
    // leading 0 leaves one spelling per sequence and rules out 0 itself.
    if (digits.empty() || digits.size() > 15 || digits.front() == '0') return std::nullopt;
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

namespace {

constexpr std::u16string_view kPunctuation = u"\\`*_{}[]()#+.!<>|~-&:@";

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r';
}
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString reference(QChar blank) {
    return blank == u'\t' ? QStringLiteral("&#9;") : QStringLiteral("&#32;");
}

}  // namespace

QString markdownLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    const qsizetype size = text.size();
    qsizetype lineStart = 0;
    while (lineStart <= size) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < size && !isLineBreak(text[lineEnd])) ++lineEnd;
        // Blanks at either end of the line survive only as references.
        qsizetype first = lineStart;
        while (first < lineEnd && isBlank(text[first])) ++first;
        // Going back no further than first keeps a line of blanks alone from being written twice,
        // by the leading loop and again by the trailing one.
        qsizetype last = lineEnd;
        while (last > first && isBlank(text[last - 1])) --last;
        for (qsizetype i = lineStart; i < first; ++i) out += reference(text[i]);
        for (qsizetype i = first; i < last; ++i) {
            const QChar c = text[i];
            // "=" counts only as the first character after the leading blanks: "=b" becomes "\=b",
            // while "a=b" stays as it is.
            if (kPunctuation.find(c.unicode()) != std::u16string_view::npos || (c == u'=' && i == first)) {
                out += u'\\';
            }
            out += c;
        }
        for (qsizetype i = last; i < lineEnd; ++i) out += reference(text[i]);
        if (lineEnd >= size) break;
        // The line break itself, "\r\n" as one.
        out += text[lineEnd];
        qsizetype next = lineEnd + 1;
        if (text[lineEnd] == u'\r' && next < size && text[next] == u'\n') {
            out += text[next];
            ++next;
        }
        lineStart = next;
    }
    return out;
}

}  // namespace tavik::reply_quote
