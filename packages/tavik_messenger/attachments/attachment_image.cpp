/*
 * Reads a picture's size from its header, decodes it once at construction and paints it scaled to
 * the widget's width. The size from the header, not the decoded one, sets the aspect ratio in
 * heightForWidth, which sizeHint and paintEvent share. If decoding gives a null image, an error
 * label takes its place and sizing falls back to QWidget.
 */
#include "tavik_messenger/attachments/attachment_image.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/bounded_image.h"
#include "tavik_messenger/media/raster_image.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

namespace {

// Wraps the bytes without copying, so the result is valid only while the caller's buffer lives.
QByteArray view(ByteView bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
}

}  // namespace

bool previewableImage(ByteView bytes) {
    return previewableImage(QByteArrayView(view(bytes)));
}

AttachmentImage::AttachmentImage(ByteView data, QString name, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("attachmentImage"));
    setAccessibleName(name);
    const QByteArray bytes = view(data);
    if (const auto size = rasterDimensions(QByteArrayView(bytes))) {
        natural_ = QSize(static_cast<int>(size->first), static_cast<int>(size->second));
    }
    image_ = bounded_image::decode(bytes, kPreviewWidth);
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
    if (image_.isNull() || !natural_.isValid() || natural_.width() == 0)
        return QWidget::heightForWidth(width);
    // Multiplies in 64 bits before dividing, and rounds down: a 4000 by 3000 picture at width 320
    // gives 320 * 3000 / 4000 = 240.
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
    // A widget lower than the ratio asks for squeezes the picture instead of cropping it; a higher
    // one stays empty below.
    const int height = std::min(this->height(), heightForWidth(width()));
    painter.drawImage(QRect(0, 0, width(), height), image_);
}

void AttachmentImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !image_.isNull() && onOpen) onOpen();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tavik
