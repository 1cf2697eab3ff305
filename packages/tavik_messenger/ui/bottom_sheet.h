#pragma once

// A modal bottom sheet inside the main window: a dimmed backdrop over the whole window and a panel at the
// bottom that is as tall as its content, at most `maxHeight` of the window, scrolling beyond that, with 16 px
// below the content. A click on the backdrop, Esc and the mouse back button dismiss it (empty result); the
// content closes it with a result through closeSurface(this, result).
//
// Placed BelowAppBar it is a panel instead: `panelSize` at most, centred under the window's app bar (the
// shown bar surface at the window's top) and 24 px off the other edges, the same backdrop around it, the
// content filling it edge to edge (it brings its own bar and margins).
//
//     auto* list = new QWidget;  ... rows that call closeSurface(row, value) ...
//     auto showing = showBottomSheet(this, list);
//     const PageResult picked = co_await std::move(showing);

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <QSize>

#include "tavik_messenger/ui/modal_surface.h"

class QScrollArea;

namespace tavik::ui {

enum class SheetPlacement { Bottom, BelowAppBar };

struct SheetOptions {
    Dismiss dismiss = Dismiss::Always;
    // Share of the window height the panel may take.
    double maxHeight = 0.8;
    SheetPlacement placement = SheetPlacement::Bottom;
    // BelowAppBar: the panel's size when the window has room for it.
    QSize panelSize;
};

// The bottom edge of the window's app bar: the lowest of the shown bar surfaces that start at the window's
// top; 0 without one.
int appBarBottom(QWidget* window);

class BottomSheet : public ModalSurface {
    Q_OBJECT
public:
    // Covers `window` at once; it takes `content` over.
    BottomSheet(QWidget* window, QWidget* content, SheetOptions options = {});
    ~BottomSheet() override;

    QWidget* panel() const { return panel_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Places backdrop and panel after a change of the window or the content.
    void relayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void handFocusBack();

    QWidget* window_;
    QWidget* panel_;
    QScrollArea* scroll_;
    QWidget* content_;
    SheetOptions options_;
    // Who held the focus before the sheet took it; it gets it back when the sheet closes.
    QPointer<QWidget> returnFocus_;
};

// Opens `content` in a sheet over the main window of `context`; completes when it closes.
QCoro::Task<PageResult> showBottomSheet(QWidget* context, QWidget* content, SheetOptions options = {});

}  // namespace tavik::ui
