#pragma once

// Image content that goes into the composer as a file, not as text: PNG, JPEG and WebP bytes, named after
// their type ("clipboard.png", "clipboard.jpg", "clipboard.webp") so that the receiver can tell an image.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

class QMimeData;

namespace tavik {

struct InsertedImage {
    QByteArray bytes;
    QString name;
};

// The first accepted image type of `data` that carries bytes; none otherwise.
std::optional<InsertedImage> insertedImage(const QMimeData& data);
// The name an image of `mediaType` goes out under ("clipboard." and its extension); none for a type the
// composer does not accept.
std::optional<QString> insertedImageName(QStringView mediaType);

}  // namespace tavik
