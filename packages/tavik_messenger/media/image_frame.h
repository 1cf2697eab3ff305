#pragma once

// A previewed image at the full width it is given, in the aspect ratio its header announces, decoded on a
// worker at most kPreviewWidth wide. Until the pixels arrive it keeps that shape as a quiet placeholder, so
// the bubble does not jump when they come. A click calls onTap.

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tavik {

class ImageFrame : public QWidget {
    Q_OBJECT
public:
    // `bytes` must pass previewableImage.
    explicit ImageFrame(QByteArray bytes, QWidget* parent = nullptr);

    std::function<void()> onTap;
    // Called once when the toolkit cannot decode the bytes.
    std::function<void()> onUndecodable;

    bool decoded() const { return !pixmap_.isNull(); }
    const QPixmap& pixmap() const { return pixmap_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // The pixels are ready (or the decode failed).
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<void> decode(QPointer<ImageFrame> frame, QByteArray bytes);
    void decodedAs(const QImage& image);

    QByteArray bytes_;
    double aspect_ = 1.0;  // height / width
    QPixmap pixmap_;
    bool failed_ = false;
};

}  // namespace tavik
