/*
 * Gives one image a page of its own where it can be zoomed and dragged. ImageViewer builds the bar
 * and the canvas and starts the decode; when that ends, the canvas gets a pixmap or gives its
 * place to the undecodable line. The canvas stores a zoom relative to the fitted scale and an
 * offset of the image centre, and imageRect derives the drawn rectangle from them. Zooming,
 * dragging and resizing go through clampOffset, which keeps the offset within the range the
 * current size allows.
 */
#include "tavik_messenger/media/image_viewer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/bounded_image.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace {

// Factor of one zoom step, shared by wheel, keys and buttons; three steps in give 1.25 cubed,
// about 1.95.
constexpr double kStep = 1.25;

}  // namespace

ImageViewerCanvas::ImageViewerCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageViewer.canvas"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImageViewerCanvas::setPixmap(QPixmap pixmap) {
    pixmap_ = std::move(pixmap);
    // A new picture starts fitted, since the old zoom and offset belonged to other dimensions.
    fit();
}

double ImageViewerCanvas::fitScale() const {
    // With no image or no area there is nothing to fit, and returning here keeps the divisions
    // below away from a zero size.
    if (pixmap_.isNull() || width() <= 0 || height() <= 0) return 1.0;
    // On an 800 by 600 canvas, a 1600 by 900 image gets min(1, 0.5, 0.667) = 0.5.
    const QSizeF size = pixmap_.deviceIndependentSize();
    // Small images are not blown up to fill the page.
    return std::min({1.0, width() / size.width(), height() / size.height()});
}

QRectF ImageViewerCanvas::imageRect() const {
    if (pixmap_.isNull()) return {};
    // The same 1600 by 900 image at zoom_ 2 has the scale 0.5 * 2 = 1; with no offset its centre
    // is (400, 300) and its top left corner (-400, -150).
    const QSizeF size = pixmap_.deviceIndependentSize() * (fitScale() * zoom_);
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + offset_;
    return {centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0, size.width(), size.height()};
}

void ImageViewerCanvas::fit() {
    zoom_ = 1.0;
    offset_ = {};
    update();
}

void ImageViewerCanvas::zoomBy(double factor, QPointF anchor) {
    const double next = std::clamp(zoom_ * factor, 1.0, kMaxZoom);
    // At either limit the zoom no longer changes, so further steps leave the offset alone too.
    if (next == zoom_) return;
    // The point under the anchor stays there: offsets scale about it.
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double ratio = next / zoom_;
    // Doubling the zoom with the centre at (400, 300), the anchor at (600, 300) and no offset
    // gives x = (0 + 400 - 600) * 2 + 600 - 400 = -200. The point that was 200 right of the image
    // centre is now 400 right of a centre at 200, so still at 600.
    offset_ = (offset_ + centre - anchor) * ratio + anchor - centre;
    zoom_ = next;
    // The edge limit wins over the anchor, so near an edge the anchored point may shift.
    clampOffset();
    update();
}

void ImageViewerCanvas::clampOffset() {
    // A zoomed image can be moved until its edge meets the canvas edge, no further.
    const QSizeF size = pixmap_.deviceIndependentSize() * (fitScale() * zoom_);
    // Half of what overhangs the canvas; 1600 on 800 allows -400 to 400. An image smaller than the
    // canvas gives 0, which holds it in the centre.
    const double spareX = std::max(0.0, (size.width() - width()) / 2.0);
    const double spareY = std::max(0.0, (size.height() - height()) / 2.0);
    offset_.setX(std::clamp(offset_.x(), -spareX, spareX));
    offset_.setY(std::clamp(offset_.y(), -spareY, spareY));
}

void ImageViewerCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (pixmap_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(imageRect(), pixmap_, QRectF(pixmap_.rect()));
}

void ImageViewerCanvas::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y();
    if (steps == 0 || pixmap_.isNull()) return;
    // One notch of a common wheel is 120 units. Finer devices send fractions, so 60 zooms by the
    // square root of 1.25, about 1.118, and negative values zoom out.
    zoomBy(std::pow(kStep, steps / 120.0), event->position());
    event->accept();
}

void ImageViewerCanvas::mousePressEvent(QMouseEvent* event) {
    // At the fitted size there is nothing to move, so no drag begins; a set dragFrom_ is what
    // marks a drag in progress for the move and release handlers.
    if (event->button() == Qt::LeftButton && zoom_ > 1.0) {
        dragFrom_ = event->position();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    QWidget::mousePressEvent(event);
}

void ImageViewerCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!dragFrom_) return QWidget::mouseMoveEvent(event);
    offset_ += event->position() - *dragFrom_;
    // Moved along with the pointer, so the next event adds just the distance covered since this
    // one.
    dragFrom_ = event->position();
    clampOffset();
    update();
}

void ImageViewerCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragFrom_) return QWidget::mouseReleaseEvent(event);
    dragFrom_.reset();
    unsetCursor();
}

void ImageViewerCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    // The clamp in zoomBy returns exactly 1.0 at its lower end, so this comparison tells a fitted
    // image from a zoomed one.
    if (zoom_ > 1.0) {
        fit();
    } else {
        zoomBy(2.5, event->position());
    }
}

void ImageViewerCanvas::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Plus:
        // Plus and equals share a key on many layouts, so this zooms in without Shift.
        case Qt::Key_Equal:
            zoomBy(kStep);
            return;
        case Qt::Key_Minus:
            zoomBy(1.0 / kStep);
            return;
        case Qt::Key_0:
            fit();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void ImageViewerCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // zoom_ stays, but the fitted scale follows the new canvas size, and the old offset may now
    // lie out of range.
    clampOffset();
}

ImageViewer::ImageViewer(QByteArray bytes, QString title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageViewer"));
    ui::setSurface(this, "page");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    ui::setSurface(bar, "bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(ui::spacing::kXs, ui::spacing::kXs, ui::spacing::kL, ui::spacing::kXs);
    row->setSpacing(ui::spacing::kXs);
    QToolButton* back = ui::makeIconButton("arrow_back", l10n::tr("key_back"), bar);
    back->setObjectName(QStringLiteral("imageViewer.back"));
    auto* heading = ui::plainLabel(title, ui::TextStyle::TitleLarge, bar);
    heading->setObjectName(QStringLiteral("imageViewer.title"));
    heading->setWordWrap(false);
    heading->setMinimumWidth(0);
    // Together with the zero minimum width, this lets a long title shrink below its text instead
    // of pushing the zoom buttons out.
    heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QToolButton* zoomOut = ui::makeIconButton("zoom_out", l10n::tr("image_zoom_out"), bar);
    zoomOut->setObjectName(QStringLiteral("imageViewer.zoomOut"));
    QToolButton* zoomIn = ui::makeIconButton("zoom_in", l10n::tr("image_zoom_in"), bar);
    zoomIn->setObjectName(QStringLiteral("imageViewer.zoomIn"));
    row->addWidget(back);
    row->addWidget(heading, 1);
    row->addWidget(zoomOut);
    row->addWidget(zoomIn);
    column->addWidget(bar);

    canvas_ = new ImageViewerCanvas(this);
    canvas_->setAccessibleName(title);
    column->addWidget(canvas_, 1);
    undecodable_ = ui::plainLabel(l10n::tr("s177"), ui::TextStyle::BodyLarge, this, "muted");
    undecodable_->setObjectName(QStringLiteral("imageViewer.undecodable"));
    undecodable_->setAlignment(Qt::AlignCenter);
    undecodable_->hide();
    column->addWidget(undecodable_, 1);

    connect(back, &QToolButton::clicked, this, [this] {
        if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->remove(this);
    });
    connect(zoomIn, &QToolButton::clicked, canvas_, [this] { canvas_->zoomBy(kStep); });
    connect(zoomOut, &QToolButton::clicked, canvas_, [this] { canvas_->zoomBy(1.0 / kStep); });
    // Started last, because the coroutine uses canvas_ and undecodable_ when it resumes.
    decode(QPointer(this), std::move(bytes));
}

void ImageViewer::open(QWidget* from, QByteArray bytes, QString title) {
    if (ui::Navigator* navigator = ui::Navigator::of(from)) {
        navigator->push(new ImageViewer(std::move(bytes), std::move(title)));
    }
}

QCoro::Task<void> ImageViewer::decode(QPointer<ImageViewer> viewer, QByteArray bytes) {
    // A width of 0 asks for full size, so that zooming in reveals real detail.
    auto decoding = bounded_image::decodeOnWorker(std::move(bytes), 0);
    const QImage image = co_await std::move(decoding);
    // The page may have been closed while the worker was decoding.
    if (!viewer) co_return;
    if (image.isNull()) {
        viewer->canvas_->hide();
        viewer->undecodable_->show();
    } else {
        viewer->canvas_->setPixmap(QPixmap::fromImage(image));
        viewer->canvas_->setFocus();
    }
    // Set before the signal, so a receiver of decoded() already finds settled() true.
    viewer->settled_ = true;
    emit viewer->decoded();
}

}  // namespace tavik
