#include "tavik_messenger/timeline/readable_address.h"

#include <QChar>

#include <optional>
#include <vector>

namespace tavik {
namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The byte of the escape at `at`, when one stands there.
std::optional<unsigned char> escapeAt(const QString& text, qsizetype at) {
    if (at + 2 >= text.size()) return std::nullopt;
    if (text[at] != QLatin1Char('%')) return std::nullopt;
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

// Invisible or blank although not of a format, control or separator category: they would hide in the
// address. Variation selectors, fillers, the grapheme joiner, the braille blank, Mongolian selectors.
bool invisible(char32_t c) {
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool shownAsIs(char32_t c) {
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return !invisible(c);
    }
}

bool isMark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The code point of the well-formed UTF-8 sequence that starts `bytes` at `at`, and its length.
std::optional<std::pair<char32_t, int>> decodeAt(const std::vector<unsigned char>& bytes, std::size_t at) {
    const unsigned char lead = bytes[at];
    int length = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return std::nullopt;
    }
    if (at + static_cast<std::size_t>(length) > bytes.size()) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = bytes[at + static_cast<std::size_t>(i)];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    return std::pair{c, length};
}

}  // namespace

QString readableAddress(const QString& address) {
    const qsizetype scheme = address.indexOf(QStringLiteral("://"));
    if (scheme <= 0) return address;
    qsizetype pathStart = address.size();
    for (const QChar delimiter : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = address.indexOf(delimiter, scheme + 3);
        if (at >= 0 && at < pathStart) pathStart = at;
    }
    if (!address.contains(QLatin1Char('%'))) return address;

    QString out = address.left(pathStart);
    out.reserve(address.size());
    qsizetype i = pathStart;
    while (i < address.size()) {
        if (!escapeAt(address, i)) {
            out += address[i++];
            continue;
        }
        // A run of escapes, decoded sequence by sequence; what is not shown keeps its escapes as written.
        const qsizetype runStart = i;
        std::vector<unsigned char> bytes;
        while (const auto byte = escapeAt(address, i)) {
            bytes.push_back(*byte);
            i += 3;
        }
        bool decodedBefore = false;
        for (std::size_t b = 0; b < bytes.size();) {
            const qsizetype written = runStart + static_cast<qsizetype>(b) * 3;
            const auto decoded = bytes[b] >= 0x80 ? decodeAt(bytes, b) : std::nullopt;
            if (decoded && shownAsIs(decoded->first) && (decodedBefore || !isMark(decoded->first))) {
                const char32_t c = decoded->first;
                out += QString::fromUcs4(&c, 1);
                b += static_cast<std::size_t>(decoded->second);
                decodedBefore = true;
                continue;
            }
            // A well-formed sequence that stays hidden keeps all its escapes; a stray byte keeps its own.
            const std::size_t kept = decoded ? static_cast<std::size_t>(decoded->second) : 1;
            out += address.mid(written, static_cast<qsizetype>(kept) * 3);
            b += kept;
            decodedBefore = false;
        }
    }
    return out;
}

}  // namespace tavik
