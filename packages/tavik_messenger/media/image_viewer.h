#pragma once

// The full page of one image: a top bar with the back action and the title, the image centred and fitted
// inside the page. The wheel, the + and - keys and the bar's buttons zoom (1 to 8 times the fitted size),
// dragging moves a zoomed image, a double click or 0 fits it again. Bytes the toolkit cannot decode show
// s177. The image is decoded on a worker at full size, within the pixel budget.
//
// Object names: "imageViewer", "imageViewer.back", "imageViewer.title", "imageViewer.zoomIn",
// "imageViewer.zoomOut", "imageViewer.canvas", "imageViewer.undecodable".

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace tavik {

// The zoomable picture of the viewer.
class ImageViewerCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 8.0;

    explicit ImageViewerCanvas(QWidget* parent = nullptr);

    void setPixmap(QPixmap pixmap);
    const QPixmap& pixmap() const { return pixmap_; }
    double zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    // Zooms by `factor` keeping the image point under `anchor` (widget coordinates) in place.
    void zoomBy(double factor, QPointF anchor);
    void zoomBy(double factor) { zoomBy(factor, QPointF(width() / 2.0, height() / 2.0)); }
    void fit();
    // Where the image lies now, in widget coordinates.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double fitScale() const;
    void clampOffset();

    QPixmap pixmap_;
    double zoom_ = 1.0;
    QPointF offset_;  // of the image centre from the canvas centre
    std::optional<QPointF> dragFrom_;
};

class ImageViewer : public QWidget {
    Q_OBJECT
public:
    ImageViewer(QByteArray bytes, QString title, QWidget* parent = nullptr);

    // Pushes a viewer on the navigator of the window `from` is in; nothing when there is none.
    static void open(QWidget* from, QByteArray bytes, QString title);

    ImageViewerCanvas* canvas() const { return canvas_; }
    // Decoding has ended, with or without an image.
    bool settled() const { return settled_; }

Q_SIGNALS:
    void decoded();

private:
    static QCoro::Task<void> decode(QPointer<ImageViewer> viewer, QByteArray bytes);

    ImageViewerCanvas* canvas_;
    QLabel* undecodable_;
    bool settled_ = false;
};

}  // namespace tavik
