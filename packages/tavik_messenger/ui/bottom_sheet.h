#pragma once

// A modal bottom sheet inside the main window: a dimmed backdrop over the whole window and a panel at the
// bottom that is as tall as its content, at most `maxHeight` of the window, scrolling beyond that, with 16 px
// below the content. A click on the backdrop, Esc and the mouse back button dismiss it (empty result); the
// content closes it with a result through closeSurface(this, result).
//
//     auto* list = new QWidget;  ... rows that call closeSurface(row, value) ...
//     auto showing = showBottomSheet(this, list);
//     const PageResult picked = co_await std::move(showing);

#include <qcoro/qcorotask.h>

#include <QPointer>

#include "tavik_messenger/ui/modal_surface.h"

class QScrollArea;

namespace tavik::ui {

struct SheetOptions {
    Dismiss dismiss = Dismiss::Always;
    // Share of the window height the panel may take.
    double maxHeight = 0.8;
};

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
