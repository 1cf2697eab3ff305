/*
 * Watches its own line edit and the window around it through one event filter, and scrolls itself
 * into view when either gives a reason to.
 */
#include "tavik_messenger/keys/key_password_field.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/ui/outlined_line_edit.h"

namespace tavik {

KeyPasswordField::KeyPasswordField(const QString& label, QWidget* parent) : ui::PasswordField(label, parent) {
    setRevealTexts("key_show_password", "key_hide_password");
    lineEdit()->installEventFilter(this);
}

bool KeyPasswordField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lineEdit()) {
        if (event->type() == QEvent::FocusIn) scheduleReveal();
        // The window is looked up on the first Show, because at construction the field may not yet
        // be in its final parent. It is taken once and kept.
        if (event->type() == QEvent::Show && watchedWindow_ == nullptr) {
            watchedWindow_ = window();
            watchedWindow_->installEventFilter(this);
        }
    } else if (watched == watchedWindow_ && event->type() == QEvent::Resize) {
        scheduleReveal();
    }
    return ui::PasswordField::eventFilter(watched, event);
}

void KeyPasswordField::scheduleReveal() {
    if (!lineEdit()->hasFocus()) return;
    QPointer<KeyPasswordField> self(this);
    // The zero timer lets the current focus or resize event finish before positions are read.
    // Focus and visibility are tested again when it fires, since either may have changed by then.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && self->lineEdit()->hasFocus()) key_flow::reveal(self, true);
    });
}

}  // namespace tavik
