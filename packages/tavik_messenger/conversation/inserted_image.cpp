/*
 * One table drives both the choice of the bytes and the name they go out under, so a type added to
 * it is accepted and named together.
 */
#include "tavik_messenger/conversation/inserted_image.h"

#include <QMimeData>

#include <utility>

namespace tavik {
namespace {

struct ImageType {
    const char* mediaType;
    const char* extension;
};

constexpr ImageType kImageTypes[] = {
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
};

}  // namespace

std::optional<QString> insertedImageName(QStringView mediaType) {
    for (const ImageType& type : kImageTypes) {
        if (mediaType == QLatin1String(type.mediaType))
            return QStringLiteral("clipboard.") + QLatin1String(type.extension);
    }
    return std::nullopt;
}

std::optional<InsertedImage> insertedImage(const QMimeData& data) {
    for (const ImageType& type : kImageTypes) {
        const QString mediaType = QString::fromLatin1(type.mediaType);
        if (!data.hasFormat(mediaType)) continue;
        QByteArray bytes = data.data(mediaType);
        // A format can be offered without bytes: the next type in table order is tried then, so an
        // empty PNG beside a filled JPEG gives "clipboard.jpg".
        if (bytes.isEmpty()) continue;
        return InsertedImage{std::move(bytes), *insertedImageName(mediaType)};
    }
    return std::nullopt;
}

}  // namespace tavik
