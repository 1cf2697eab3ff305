/*
 * Tracks whether a surface is busy or closed and hands its result to whoever waits for it. Content
 * finds its surface by climbing its parents and closes it through finish(), which dismissal
 * requests use too; finish() stores the result, completes the shared one-shot and then signals the
 * host. The busy flag can hold back a dismissal but not a direct finish().
 */
#include "tavik_messenger/ui/modal_surface.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include "tavik_messenger/ui/buttons.h"

namespace tavik::ui {

ModalSurface::ModalSurface(Dismiss mode, QWidget* parent) : QWidget(parent), mode_(mode) {}

ModalSurface::~ModalSurface() {
    // Releases waiters when the surface dies unclosed. After finish() this is a second completion,
    // so the first one has to stand.
    shot_->complete(PageResult{});
}

void ModalSurface::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged(busy);
}

void ModalSurface::finish(PageResult result) {
    if (closed_) return;
    // Set before anyone is told of the closing, so that a handler calling finish() again returns
    // at once.
    closed_ = true;
    result_ = result;
    shot_->complete(std::move(result));
    emit finished();
}

bool ModalSurface::requestDismiss() {
    if (closed_) return false;
    if (busy_ && mode_ == Dismiss::NotWhileBusy) return false;
    finish(PageResult{});
    return true;
}

bool ModalSurface::allowBack() {
    // The navigator pops the page itself; this only decides, and records the dismissal.
    if (busy_ && mode_ == Dismiss::NotWhileBusy) return false;
    return true;
}

QAbstractButton* ModalSurface::enterTarget() const {
    QWidget* focus = window()->focusWidget();
    if (focus != nullptr && isAncestorOf(focus) && (qobject_cast<QPushButton*>(focus) || qobject_cast<QToolButton*>(focus)))
        return static_cast<QAbstractButton*>(focus);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // The last test skips the main button of another surface nested inside this one.
        if (button->property(kMainActionProperty).toBool() && button->isVisible() && of(button) == this)
            return button;
    }
    return nullptr;
}

void ModalSurface::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, so that flag is ignored; Ctrl+Enter and
    // Shift+Enter are passed on.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (QAbstractButton* target = enterTarget()) {
            // A disabled one (the form is busy) takes the key and does nothing.
            target->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

ModalSurface* ModalSurface::of(QWidget* inside) {
    for (QWidget* w = inside; w != nullptr; w = w->parentWidget()) {
        if (auto* surface = qobject_cast<ModalSurface*>(w)) return surface;
    }
    return nullptr;
}

QCoro::Task<PageResult> ModalSurface::whenClosed(ModalSurface* surface) {
    // No surface counts as a dismissal: the waiter gets an empty result instead of waiting
    // forever.
    if (surface == nullptr) {
        auto none = OneShot::make();
        none->complete(PageResult{});
        return OneShot::wait(std::move(none));
    }
    return OneShot::wait(surface->shot_);
}

bool closeSurface(QWidget* inside, PageResult result) {
    ModalSurface* surface = ModalSurface::of(inside);
    if (surface == nullptr) return false;
    surface->finish(std::move(result));
    return true;
}

void setSurfaceBusy(QWidget* inside, bool busy) {
    if (ModalSurface* surface = ModalSurface::of(inside)) surface->setBusy(busy);
}

}  // namespace tavik::ui
