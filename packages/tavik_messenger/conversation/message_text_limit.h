#pragma once

// What one message can carry: a draft of at most 65,536 bytes of UTF-8 (the pipeline refuses more). The
// composer holds no more than that, so a pasted book costs neither the screen nor the sealed drafts.

#include <QString>
#include <QStringView>

#include <utility>

namespace tavik::message_text_limit {

inline constexpr qsizetype kMaxBytes = 65536;

// The UTF-8 length of `text` (an unpaired surrogate counts as the three bytes of its replacement).
qsizetype utf8Size(QStringView text);
// The UTF-16 length of the longest start of `text` whose UTF-8 fits in `maxBytes`; a surrogate pair is never
// split. Reads only as far as the bytes go.
qsizetype fittingUnits(QStringView text, qsizetype maxBytes);
// `text` cut to kMaxBytes of UTF-8; `cut` (when given) tells whether anything was left out.
QString fitted(const QString& text, bool* cut = nullptr);
// True when `text` holds a run of more than `length` units without a space or line break: word wrapping
// such a run searches for a break on every line, which costs seconds at this size.
bool hasUnbrokenRun(QStringView text, qsizetype length);

}  // namespace tavik::message_text_limit
