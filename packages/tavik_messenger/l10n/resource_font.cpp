#include "tavik_messenger/l10n/resource_font.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QResource>

namespace tavik::l10n {

int addResourceFont(const QString& resourcePath) {
    const QResource resource(resourcePath);
    if (!resource.isValid()) return -1;
    if (resource.compressionAlgorithm() != QResource::NoCompression) return QFontDatabase::addApplicationFont(resourcePath);
    // The resource's bytes live as long as the program: the font database may keep them without a copy.
    return QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()), resource.size()));
}

}  // namespace tavik::l10n
