#include "qt_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <optional>

#include "platform/platform_error.h"

namespace tavik::runner {
namespace {

QClipboard& clipboard() {
    QClipboard* board = QGuiApplication::clipboard();
    if (board == nullptr) throw platform::UnsupportedError("no clipboard");
    return *board;
}

// The budget App holds outside images to: no side over 8192 pixels, at most 16,000,000 in all.
bool withinBudget(QSize size) {
    return size.isValid() && size.width() <= 8192 && size.height() <= 8192 &&
           qint64(size.width()) * size.height() <= 16'000'000;
}

// The size that the header of an image (of `format`, or of the format its content names when that is
// empty) gives, or none when the bytes are no image Qt reads. Only the header is read: a small file that
// would decode to a huge picture costs nothing here.
std::optional<QSize> headerSize(const QByteArray& bytes, const QByteArray& format = {}) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    if (!reader.canRead()) return std::nullopt;
    return reader.size();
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
    for (const char* type : {"png", "jpeg", "webp", "gif"}) {
        const QString mime = QStringLiteral("image/") + QLatin1String(type);
        if (!data->hasFormat(mime)) continue;
        const QByteArray bytes = data->data(mime);
        const std::optional<QSize> size = headerSize(bytes, type);
        if (!size) continue;
        // A picture past the budget in one form is no smaller in another.
        if (!withinBudget(*size)) co_return image;
        image = toBytes(bytes);
        co_return image;
    }
    // A decoded image only: Qt decodes whatever image form the source offered, so each is checked first.
    if (!data->hasImage()) co_return image;
    for (const QString& format : data->formats()) {
        if (!format.startsWith(QLatin1String("image/"))) continue;
        const std::optional<QSize> size = headerSize(data->data(format));
        if (size && !withinBudget(*size)) co_return image;
    }
    const QImage decoded = qvariant_cast<QImage>(data->imageData());
    if (decoded.isNull() || !withinBudget(decoded.size())) co_return image;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!decoded.save(&buffer, "PNG")) throw platform::PlatformError("the clipboard image cannot be encoded");
    image = toBytes(png);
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
