#include "tavik_messenger/keys/key_flow_close_guard.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QWidget>

#include <utility>

#include "tavik_messenger/keys/key_flow_frame.h"
#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/modal_surface.h"

namespace tavik {

KeyFlowCloseGuard::KeyFlowCloseGuard(KeyFlowFrame* frame, std::function<bool()> request)
    : QObject(frame), frame_(frame), request_(std::move(request)) {
    frame_->installEventFilter(this);
}

bool KeyFlowCloseGuard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == frame_) {
        // The box exists only once key_flow has placed the frame.
        if (event->type() == QEvent::Show && box_ == nullptr) {
            // The panel of a wide window; a page has none (the navigator asks the screen instead).
            for (QWidget* up = frame_->parentWidget(); up != nullptr; up = up->parentWidget()) {
                if (qobject_cast<ui::BottomSheet*>(up) == nullptr) continue;
                box_ = up;
                box_->installEventFilter(this);
                break;
            }
        }
        return false;
    }
    if (watched != box_) return false;
    // A surface that has closed goes away whatever step it was on.
    if (ui::ModalSurface* surface = ui::ModalSurface::of(frame_); surface == nullptr || surface->isClosed())
        return false;
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        if (request_()) return false;
        event->accept();
        return true;
    }
    if (event->type() == QEvent::Close && !request_()) {
        event->ignore();
        return true;
    }
    return false;
}

}  // namespace tavik
