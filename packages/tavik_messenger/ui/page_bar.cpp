/*
 * Assembles the frame of a page in steps that the caller joins. makePageLayout() gives the
 * vertical layout that addScrollColumn() later appends to, whereas makePageBar() only parents its
 * bar to the page. The caller therefore adds the bar to the layout itself, before the scroll
 * column if it is to stand on top.
 */
#include "tavik_messenger/ui/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

QVBoxLayout* makePageLayout(QWidget* page) {
    setSurface(page, "page");
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

PageBar makePageBar(QWidget* page) {
    auto* bar = new QWidget(page);
    setSurface(bar, "bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(spacing::kXs, spacing::kXs, spacing::kL, spacing::kXs);
    row->setSpacing(spacing::kXs);
    QToolButton* back = makeIconButton("arrow_back", QString(), bar);
    QLabel* title = plainLabel(QString(), TextStyle::TitleLarge, bar);
    // plainLabel() turns wrapping on; a title has to stay on one line to keep the bar's height.
    title->setWordWrap(false);
    row->addWidget(back);
    row->addWidget(title, 1);
    return {bar, back, title};
}

QHBoxLayout* readingRow(QWidget* column) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The cap is what leaves room for the spacers: with a maximum of 600, a row 1000 wide would
    // leave 200 on either side.
    column->setMaximumWidth(spacing::kReadingMaxWidth);
    // The column takes the room up to its maximum (the only stretch); the spacers beside it grow only with
    // what it leaves, equally.
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(column, 1);
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}

ScrollColumn addScrollColumn(QWidget* page, QVBoxLayout* pageLayout) {
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* holder = new QWidget;
    setSurface(holder, "page");
    auto* column = new QWidget(holder);
    setSurface(column, "page");
    auto* content = new QVBoxLayout(column);
    holder->setLayout(readingRow(column));
    // The scroll area takes ownership of the holder here. Qt wants the holder's layout in place
    // before this call, or the holder may not become visible.
    scroll->setWidget(holder);
    pageLayout->addWidget(scroll, 1);
    return {scroll, column, content};
}

}  // namespace tavik::ui
