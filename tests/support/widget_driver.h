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

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace tavik::test {

// The descendant of `root` (or root itself) with this object name, or null. Dialogs belong to their
// parent window, so a dialog's widgets are found from the window too.
QWidget* findWidget(QWidget* root, const QString& objectName);

template <typename W = QWidget>
W* find(QWidget* root, const QString& objectName) {
    return qobject_cast<W*>(findWidget(root, objectName));
}

// What need() throws: GoogleTest reports it as the test's failure, with this text, and goes on with the
// next test.
class MissingObject : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string describeMissing(const QObject* root, const QString& objectName, const char* typeName);

// The object of type T named `objectName` under `root` (or root itself), or null; any name when it is empty.
template <typename T>
T* findTyped(QObject* root, const QString& objectName) {
    if (root == nullptr) return nullptr;
    if (!objectName.isEmpty() && root->objectName() == objectName) {
        if (T* self = qobject_cast<T*>(root)) return self;
    }
    return root->findChild<T*>(objectName);
}

// The object of type T named `objectName` under `root` (or root itself) that the test goes on to use. When
// there is none the test stops with a failure that names it, instead of dereferencing null. It throws: call
// it from the test's own code, never from a slot or timer callback that the event loop runs.
template <typename T = QWidget>
T* need(QObject* root, const QString& objectName) {
    T* found = findTyped<T>(root, objectName);
    if (found == nullptr)
        throw MissingObject(describeMissing(root, objectName, T::staticMetaObject.className()));
    return found;
}

// A widget looked up by name that may be absent: it converts to W* and compares with nullptr like the plain
// pointer, but `->` on an absent one stops the test with a failure naming it instead of dereferencing null.
// For fixture helpers whose callers both wait for a widget and use it.
template <typename W>
class Found {
public:
    Found(W* widget, std::string missing) : widget_(widget), missing_(std::move(missing)) {}
    operator W*() const { return widget_; }
    W* get() const { return widget_; }
    W* operator->() const {
        if (widget_ == nullptr) throw MissingObject(missing_);
        return widget_;
    }
    W& operator*() const { return *operator->(); }
    friend bool operator==(const Found& found, std::nullptr_t) { return found.widget_ == nullptr; }

private:
    W* widget_;
    std::string missing_;
};

// For fixture helpers: the object of type W named `objectName` under `root`, or null, as a Found.
template <typename W = QWidget>
Found<W> lookUp(QObject* root, const QString& objectName) {
    return Found<W>(findTyped<W>(root, objectName),
                    describeMissing(root, objectName, W::staticMetaObject.className()));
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
