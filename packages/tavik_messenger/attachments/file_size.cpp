#include "tavik_messenger/attachments/file_size.h"

namespace tavik {

QString fileSize(std::int64_t bytes) {
    constexpr std::int64_t kMiB = 1048576;
    if (bytes >= kMiB) return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
    return QString::number(static_cast<double>(bytes) / 1024, 'f', 1) + QStringLiteral(" KB");
}

}  // namespace tavik
