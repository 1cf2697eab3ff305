#pragma once

// An image attachment's preview: the picture at the available width in its own aspect ratio, decoded at
// most 1,024 pixels wide; a click runs onOpen. `previewableImage` decides which bytes get one.

#include <QImage>
#include <QWidget>

#include <functional>

#include "message_pipeline/core/bytes.h"

namespace tavik {

// PNG, JPEG or WebP bytes whose picture has 1 to 8192 pixels a side and at most 16,000,000 pixels. The size
// is read from the header, nothing is decoded.
bool previewableImage(ByteView bytes);

class AttachmentImage : public QWidget {
    Q_OBJECT
public:
    // The caller has checked previewableImage(data).
    AttachmentImage(ByteView data, QString name, QWidget* parent = nullptr);

    // What a click does (the image viewer); nothing when empty.
    std::function<void()> onOpen;
    // False when the toolkit could not decode the bytes; the error text shows instead.
    bool decoded() const { return !image_.isNull(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage image_;
    QSize natural_;
};

}  // namespace tavik
