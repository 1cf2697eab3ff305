/*
 * Shows a preview whose shape is known before its pixels. The constructor takes the aspect ratio
 * from the image header and queues the decode, which runs on a worker and returns through
 * decodedAs to set the pixmap or report the failure. Layout and painting both use heightForWidth,
 * so placeholder and picture fill the same box.
 */
#include "tavik_messenger/media/image_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <cmath>

#include "tavik_messenger/media/bounded_image.h"
#include "tavik_messenger/media/raster_image.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace {

constexpr int kRadius = 8;

}  // namespace

ImageFrame::ImageFrame(QByteArray bytes, QWidget* parent) : QWidget(parent), bytes_(std::move(bytes)) {
    setObjectName(QStringLiteral("imageFrame"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    // Without readable dimensions aspect_ stays 1.0 and the frame is square; the width test also
    // prevents a division by zero. A 400 by 300 image gives 0.75.
    if (const auto size = rasterDimensions(bytes_); size && size->first > 0) {
        aspect_ = double(size->second) / double(size->first);
    }
    // Started on the next turn: a decode that fails at once would otherwise finish inside this constructor,
    // before the owner has set onUndecodable.
    QTimer::singleShot(0, this, [this] { decode(QPointer(this), bytes_); });
}

QCoro::Task<void> ImageFrame::decode(QPointer<ImageFrame> frame, QByteArray bytes) {
    auto decoding = bounded_image::decodeOnWorker(std::move(bytes), kPreviewWidth);
    const QImage image = co_await std::move(decoding);
    // The frame may be destroyed while the worker decodes, so it is held weakly and checked after
    // the await.
    if (frame) frame->decodedAs(image);
}

void ImageFrame::decodedAs(const QImage& image) {
    if (image.isNull()) {
        failed_ = true;
        if (onUndecodable) onUndecodable();
    } else {
        pixmap_ = QPixmap::fromImage(image);
    }
    update();
    emit settled();
}

int ImageFrame::heightForWidth(int width) const {
    // Never below 1, so an extremely wide image keeps a visible line. With aspect_ 0.75, a width
    // of 301 gives 225.75, rounded to 226.
    return std::max(1, static_cast<int>(std::lround(width * aspect_)));
}

QSize ImageFrame::sizeHint() const {
    const int width = kPreviewWidth / 2;
    return {width, heightForWidth(width)};
}

void ImageFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Not every layout asks for height-for-width; the height this width needs becomes the minimum.
    const int needed = heightForWidth(width());
    // The minimum follows the width both ways, so it drops again when the frame gets narrower.
    if (minimumHeight() != needed) setMinimumHeight(needed);
}

void ImageFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, width(), heightForWidth(width()));
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    painter.setClipPath(clip);
    if (pixmap_.isNull()) {
        painter.fillRect(box, QColor::fromRgb(ui::currentTheme().colors.surfaceVariant));
        return;
    }
    painter.drawPixmap(box, pixmap_, QRectF(pixmap_.rect()));
}

void ImageFrame::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the frame is no tap, so a press can be abandoned by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap) {
        // Exceptions must not travel through Qt's event dispatch, so a std::exception from the
        // callback ends here.
        try {
            onTap();
        } catch (const std::exception&) {
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tavik
