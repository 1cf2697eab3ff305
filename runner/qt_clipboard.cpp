#include "qt_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "platform/platform_error.h"

namespace tavik::runner {
namespace {

QClipboard& clipboard() {
    QClipboard* board = QGuiApplication::clipboard();
    if (board == nullptr) throw platform::UnsupportedError("no clipboard");
    return *board;
}

platform::Bytes toBytes(const QByteArray& data) {
    return platform::Bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                           reinterpret_cast<const std::uint8_t*>(data.constData()) + data.size());
}

}  // namespace

QCoro::Task<std::optional<std::string>> QtClipboard::readText() {
    const QMimeData* data = clipboard().mimeData();
    std::optional<std::string> text;
    if (data != nullptr && data->hasText()) text = data->text().toStdString();
    co_return text;
}

QCoro::Task<void> QtClipboard::writeText(std::string text) {
    clipboard().setText(QString::fromStdString(text));
    co_return;
}

QCoro::Task<std::optional<platform::Bytes>> QtClipboard::readImage() {
    const QMimeData* data = clipboard().mimeData();
    std::optional<platform::Bytes> image;
    if (data == nullptr) co_return image;
    // Encoded bytes as the source offered them, so that nothing is lost by decoding and encoding again.
    for (const char* type : {"image/png", "image/jpeg", "image/webp", "image/gif"}) {
        const QString mime = QString::fromLatin1(type);
        if (data->hasFormat(mime)) {
            const QByteArray bytes = data->data(mime);
            if (!bytes.isEmpty() && !QImage::fromData(bytes).isNull()) {
                image = toBytes(bytes);
                co_return image;
            }
        }
    }
    if (data->hasImage()) {
        const QImage decoded = qvariant_cast<QImage>(data->imageData());
        if (!decoded.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!decoded.save(&buffer, "PNG"))
                throw platform::PlatformError("the clipboard image cannot be encoded");
            image = toBytes(png);
        }
    }
    co_return image;
}

QCoro::Task<void> QtClipboard::writeImage(platform::Bytes encoded) {
    const QImage image = QImage::fromData(encoded.data(), static_cast<int>(encoded.size()));
    if (image.isNull()) throw platform::PlatformError("the image cannot be decoded");
    clipboard().setImage(image);
    co_return;
}

QCoro::Task<std::vector<std::string>> QtClipboard::readFilePaths() {
    const QMimeData* data = clipboard().mimeData();
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) co_return paths;
    for (const QUrl& url : data->urls()) {
        // Remote URLs are no files here.
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    co_return paths;
}

}  // namespace tavik::runner
