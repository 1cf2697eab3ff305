#include "tavik_messenger/attachments/attachment_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cstring>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

namespace {

constexpr int kMaxSide = 8192;
constexpr std::int64_t kMaxPixels = 16'000'000;

bool startsWith(ByteView bytes, std::size_t at, const char* magic) {
    const std::size_t n = std::strlen(magic);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

bool rasterKind(ByteView bytes) {
    static const unsigned char png[] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png, 8) == 0) return true;
    if (bytes.size() >= 3 && bytes[0] == 255 && bytes[1] == 216 && bytes[2] == 255) return true;
    return startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP");
}

QByteArray view(ByteView bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

bool previewableImage(ByteView bytes) {
    if (!rasterKind(bytes)) return false;
    QByteArray data = view(bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1) return false;
    if (size.width() > kMaxSide || size.height() > kMaxSide) return false;
    return static_cast<std::int64_t>(size.width()) * size.height() <= kMaxPixels;
}

AttachmentImage::AttachmentImage(ByteView data, QString name, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("attachmentImage"));
    setAccessibleName(name);
    QByteArray bytes = view(data);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    natural_ = reader.size();
    if (natural_.isValid() && natural_.width() > kMaxDecodeWidth) {
        reader.setScaledSize(natural_.scaled(kMaxDecodeWidth, kMaxDecodeWidth * natural_.height() / natural_.width(),
                                             Qt::KeepAspectRatio));
    }
    image_ = reader.read();
    if (image_.isNull()) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* error = ui::plainLabel(l10n::tr("file_error"), ui::TextStyle::BodyMedium, this, "error");
        error->setObjectName(QStringLiteral("attachmentImage.error"));
        layout->addWidget(error);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int AttachmentImage::heightForWidth(int width) const {
    if (image_.isNull() || !natural_.isValid() || natural_.width() == 0) return QWidget::heightForWidth(width);
    return static_cast<int>(static_cast<std::int64_t>(width) * natural_.height() / natural_.width());
}

QSize AttachmentImage::sizeHint() const {
    if (image_.isNull()) return QWidget::sizeHint();
    const int width = 320;
    return {width, heightForWidth(width)};
}

void AttachmentImage::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int height = std::min(this->height(), heightForWidth(width()));
    painter.drawImage(QRect(0, 0, width(), height), image_);
}

void AttachmentImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !image_.isNull() && onOpen) onOpen();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tavik
