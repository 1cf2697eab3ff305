/*
 * Decides for each key event of the watched field whether to swallow it or let it through.
 * Input-method events only update the stored pre-edit length and go on to the field. Key events
 * are then tested against that length, first as a send key and then as a paste key, and a match is
 * consumed by returning true.
 */
#include "tavik_messenger/chat/composer_keys.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <utility>

#include "tavik_messenger/desktop/shortcuts.h"

namespace tavik {
namespace {

// Tests only the one modifier each combination needs, so further held keys do not matter:
// Control+Shift+V is a paste key too.
bool pasteKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers held = key.modifiers();
#ifdef Q_OS_MACOS
    const bool control = held & (Qt::ControlModifier | Qt::MetaModifier);
#else
    const bool control = held & Qt::ControlModifier;
#endif
    return (control && key.key() == Qt::Key_V) || ((held & Qt::ShiftModifier) && key.key() == Qt::Key_Insert);
}

}  // namespace

ComposerKeyFilter::ComposerKeyFilter(std::function<bool()> allowed, std::function<void()> send,
                                     std::function<void()> paste, QObject* parent)
    : QObject(parent), allowed_(std::move(allowed)), send_(std::move(send)), paste_(std::move(paste)) {}

bool ComposerKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::InputMethod) {
        // A commit closes the composition; an update carries the whole pre-edit text still open.
        preeditLength_ = static_cast<int>(static_cast<QInputMethodEvent*>(event)->preeditString().size());
        return QObject::eventFilter(watched, event);
    }
    const bool press = event->type() == QEvent::KeyPress;
    if (!press && event->type() != QEvent::KeyRelease) return QObject::eventFilter(watched, event);

    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag only says where Enter sits; it is not one of the modifiers asked about.
    const Qt::KeyboardModifiers held = key->modifiers();
    // Five uncommitted characters give the range {0, 5}; with nothing open the range keeps its
    // default.
    const shortcuts::ComposingRange composing =
        preeditLength_ > 0 ? shortcuts::ComposingRange{0, preeditLength_} : shortcuts::ComposingRange{};
    if (shortcuts::desktopSendKey(key->key(), composing, held & Qt::AltModifier, held & Qt::ControlModifier,
                                  held & Qt::MetaModifier, held & Qt::ShiftModifier)) {
        // allowed_() is asked at the moment of a first press only. When it says no the key is
        // still swallowed, so Enter puts no line break into the text.
        if (press && !key->isAutoRepeat() && allowed_()) send_();
        return true;
    }
    if (pasteKey(*key)) {
        if (press && !key->isAutoRepeat() && allowed_()) paste_();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavik
