#pragma once

// Drives real widgets the way a person does, for screen tests (QT_QPA_PLATFORM=offscreen):
//
//     auto* field = find<QLineEdit>(window, "serverField.input");
//     type(field, "https://127.0.0.1:8443");
//     click(find(window, "connect"));
//     ASSERT_TRUE(waitUntil([&] { return find(window, "chatScreen") != nullptr; }));
//     screenshot(window, "connect-form-en");
//
// When the environment variable TAVIK_SCREENSHOTS names a folder, screenshot() saves <name>.png there;
// otherwise it does nothing.

#include <QString>
#include <QWidget>

#include <functional>

namespace tavik::test {

// The descendant of `root` (or root itself) with this object name, or null. Dialogs belong to their
// parent window, so a dialog's widgets are found from the window too.
QWidget* findWidget(QWidget* root, const QString& objectName);

template <typename W = QWidget>
W* find(QWidget* root, const QString& objectName) {
    return qobject_cast<W*>(findWidget(root, objectName));
}

// A left click in the middle of the widget.
void click(QWidget* widget);
// Focuses the widget and types the text key by key.
void type(QWidget* widget, const QString& text);
// One key press and release on the widget.
void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Turns the event loop (and runs deferred deletions) until `done` holds or `timeoutMs` passed.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Turns the event loop for a while: for things that must NOT happen.
void settle(int ms = 50);

// Shows the window at this size and waits until it is exposed.
void showAt(QWidget* window, int width, int height);

bool screenshotsEnabled();
// Saves a PNG of the widget as it is painted now, when TAVIK_SCREENSHOTS is set. Dialogs of the window are
// top-level windows of their own and are grabbed by their own call.
void screenshot(QWidget* widget, const QString& name);

}  // namespace tavik::test
