#pragma once

// Where painting put ink, for tests of how text is drawn: a sequence drawn as one glyph is about as wide as
// any single emoji, one that fell apart into its pieces is two or more glyphs wide.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <cstdlib>

namespace tavik::test {

// The widget and its children painted over white, without their own backgrounds.
inline QImage paintedOnWhite(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The distance from the first to the last column of `area` (the whole image when empty) holding a pixel
// unlike white; 0 when there is none.
inline int inkWidth(const QImage& image, QRect area = {}) {
    if (area.isEmpty()) area = image.rect();
    area &= image.rect();
    int first = -1;
    int last = -1;
    for (int x = area.left(); x <= area.right(); ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - 255) + std::abs(qGreen(p) - 255) + std::abs(qBlue(p) - 255) > 48) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

}  // namespace tavik::test
