/*
 * Formats a UTC offset in whole minutes, taking the sign apart from the digits.
 */
#include "tavik_messenger/desktop/offset_timezone.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>

namespace tavik {

std::string offsetTimezone() {
    return offsetTimezone(QDateTime::currentDateTime().offsetFromUtc());
}

std::string offsetTimezone(long long offsetSeconds) {
    const long long minutes = offsetSeconds / 60;  // C++ division rounds towards zero
    // -12600 seconds are -210 minutes: the magnitude 210 gives 3 and 30, so the text is
    // "UTC-03:30".
    const long long magnitude = std::llabs(minutes);
    char text[32];
    std::snprintf(text, sizeof text, "UTC%c%02lld:%02lld", minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

}  // namespace tavik
