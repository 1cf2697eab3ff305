/*
 * Formats a millisecond duration as minutes and zero-padded seconds, cutting off leftover
 * milliseconds; 65999 gives "1:05".
 */
#include "tavik_messenger/voice/voice_time.h"

namespace tavik {

QString voiceTime(std::int64_t ms) {
    if (ms < 0) ms = 0;
    const std::int64_t minutes = ms / 60000;
    const std::int64_t seconds = (ms / 1000) % 60;
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

}  // namespace tavik
