#pragma once

// The top bar of a community page: a back button and the page title on the bar surface.

class QLabel;
class QToolButton;
class QWidget;

namespace tavik::communities {

struct PageBar {
    QWidget* bar;
    QToolButton* back;
    QLabel* title;
};

// Made inside `page`; the caller names the parts and sets the texts.
PageBar makePageBar(QWidget* page);

}  // namespace tavik::communities
