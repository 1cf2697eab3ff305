/*
 * Formats a byte count for display, choosing the unit by the rounded value rather than the raw
 * one.
 */
#include "tavik_messenger/attachments/file_size.h"

#include <cmath>

namespace tavik {

QString fileSize(std::int64_t bytes) {
    constexpr std::int64_t kKiB = 1024;
    constexpr double kMiB = 1048576;
    if (bytes < kKiB) return QString::number(bytes) + QStringLiteral(" B");
    const double kilobytes = static_cast<double>(bytes) / kKiB;
    // What would read as 1024.0 KB is a megabyte.
    if (std::round(kilobytes * 10) < 10240)
        return QString::number(kilobytes, 'f', 1) + QStringLiteral(" KB");
    // 1048525 bytes come to 10240 rounded tenths of a KB, so they land here as "1.0 MB"; 1048524
    // still reads "1023.9 KB".
    return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace tavik
