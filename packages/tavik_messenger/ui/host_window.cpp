/*
 * Climbs from a widget's window through any chain of dialogs; a dialog without a parent is itself
 * the answer.
 */
#include "tavik_messenger/ui/host_window.h"

#include <QDialog>
#include <QWidget>

namespace tavik::ui {

QWidget* hostWindow(QWidget* inside) {
    if (inside == nullptr) return nullptr;
    QWidget* window = inside->window();
    while (qobject_cast<QDialog*>(window) != nullptr && window->parentWidget() != nullptr) {
        window = window->parentWidget()->window();
    }
    return window;
}

}  // namespace tavik::ui
