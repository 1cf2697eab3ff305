/*
 * Measures UTF-16 text in UTF-8 bytes without converting it, and cuts it at a code point boundary.
 * Measuring and cutting step through the same helper, so their sizes agree.
 */
#include "tavik_messenger/conversation/message_text_limit.h"

#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik::message_text_limit {

// Ties the composer's limit to the pipeline's: changing one alone stops the build.
static_assert(kMaxBytes == static_cast<qsizetype>(MessagePipeline::kMaxPayload));

namespace {

// Bytes of the code point starting at `i` and the units it takes.
std::pair<int, int> codePoint(QStringView text, qsizetype i) {
    const char16_t unit = text[i].unicode();
    if (unit < 0x80) return {1, 1};
    if (unit < 0x800) return {2, 1};
    // Only a high surrogate with a low one right after it is a pair: D83D DE00 gives 4 bytes for 2
    // units.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
        return {4, 2};
    return {3, 1};
}

}  // namespace

qsizetype utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const auto [size, units] = codePoint(text, i);
        bytes += size;
        i += units;
    }
    return bytes;
}

qsizetype fittingUnits(QStringView text, qsizetype maxBytes) {
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const auto [size, units] = codePoint(text, i);
        // Tested before adding: with maxBytes 4, "a€€" takes 1 + 3 bytes and stops at 2 units.
        if (bytes + size > maxBytes) break;
        bytes += size;
        i += units;
    }
    return i;
}

QString fitted(const QString& text, bool* cut) {
    // Three bytes per unit at most: a shorter text fits without counting.
    const bool fits = text.size() * 3 <= kMaxBytes || utf8Size(text) <= kMaxBytes;
    if (cut != nullptr) *cut = !fits;
    return fits ? text : text.left(fittingUnits(text, kMaxBytes));
}

// A run of exactly `length` units still passes: with 3, "abc def" gives false and "abcd" true.
bool hasUnbrokenRun(QStringView text, qsizetype length) {
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (++run > length) {
            return true;
        }
    }
    return false;
}

}  // namespace tavik::message_text_limit
