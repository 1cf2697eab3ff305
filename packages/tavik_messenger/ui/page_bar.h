#pragma once

// The frame of a pushed page: its page-coloured column, the top bar (a back button and the title on the bar
// surface) and the scrolled content under it.

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tavik::ui {

struct PageBar {
    QWidget* bar;
    QToolButton* back;
    QLabel* title;
};

struct ScrollColumn {
    QScrollArea* scroll;
    QWidget* column;
    QVBoxLayout* content;
};

// The page's own layout, edge to edge, on the page surface.
QVBoxLayout* makePageLayout(QWidget* page);
// Made inside `page`; the caller names the parts and sets the texts.
PageBar makePageBar(QWidget* page);
// A frameless scroll area added to `pageLayout`, taking the rest of the page, around a page-coloured column
// held to the reading width and centred (readingRow); the caller sets the content's margins and spacing.
ScrollColumn addScrollColumn(QWidget* page, QVBoxLayout* pageLayout);
// A row that holds `column` to at most kReadingMaxWidth and centres it in any wider room, so that lines stay
// readable on a wide window; the column fills narrower room.
QHBoxLayout* readingRow(QWidget* column);

}  // namespace tavik::ui
