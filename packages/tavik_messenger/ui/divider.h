#pragma once

// A one-pixel line between sections, in the theme's outline colour (the style sheet's "divider" rule).

class QFrame;
class QWidget;

namespace tavik::ui {

QFrame* makeDivider(QWidget* parent);

}  // namespace tavik::ui
