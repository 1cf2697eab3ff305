#pragma once

// The top bar of a pushed page: a back button and the page title on the bar surface.

class QLabel;
class QToolButton;
class QWidget;

namespace tavik::ui {

struct PageBar {
    QWidget* bar;
    QToolButton* back;
    QLabel* title;
};

// Made inside `page`; the caller names the parts and sets the texts.
PageBar makePageBar(QWidget* page);

}  // namespace tavik::ui
