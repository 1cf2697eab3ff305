#pragma once

// Rounded corners where painting alone cannot give them: a pop-up window (menus, drop-down lists) or a panel
// whose children paint square backgrounds up to its edges. The mask cuts whatever lies outside the rounded
// rectangle, so no square corner shows beside the theme's rounded fields.

#include <QRect>
#include <QRegion>

class QWidget;

namespace tavik::ui {

// The corner radius of menus, drop-down lists and panels.
inline constexpr int kPopupRadius = 12;

// `rect` with its corners rounded by `radius`.
QRegion roundedRegion(const QRect& rect, int radius);

// Masks `widget` to its rounded rectangle now and after every resize; calling it again changes nothing.
void keepRounded(QWidget* widget, int radius = kPopupRadius);

}  // namespace tavik::ui
