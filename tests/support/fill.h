#pragma once

// The colour a control is filled with, read from its painted pixels, for tests of how a control looks (a
// destructive button in the error colour, a focus ring in the primary colour).

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>

namespace tavik::test {

// The painted colour at `at` inside `widget` (children included).
inline QColor paintedAt(QWidget* widget, QPoint at) {
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

// A button's fill: the colour just inside its top edge, in the middle, clear of the label and of the
// rounded corners.
inline QColor fillOf(QWidget* button) {
    return paintedAt(button, QPoint(button->width() / 2, 4));
}

// Whether `widget`'s top-left corner is cut round, as the theme's fields are: its corner pixel is not the
// colour of the middle of its top edge (a square frame has the same colour in both).
inline bool cornerIsRound(QWidget* widget) {
    return paintedAt(widget, QPoint(0, 0)) != paintedAt(widget, QPoint(widget->width() / 2, 0));
}

}  // namespace tavik::test
