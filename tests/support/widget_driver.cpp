/*
 * Finds widgets by object name, sends them mouse and key events through QTest, and turns the event
 * loop so that their effects show. The input helpers do nothing on a null widget, so a failed
 * lookup has to be noticed by the test itself. showAt() and screenshot() build on settle() to let
 * pending events run first.
 */
#include "support/widget_driver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QTest>

namespace tavik::test {

QWidget* findWidget(QWidget* root, const QString& objectName) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == objectName) return root;
    return root->findChild<QWidget*>(objectName);
}

std::string describeMissing(const QObject* root, const QString& objectName, const char* typeName) {
    std::string text = "no " + std::string(typeName) + " named \"" + objectName.toStdString() + "\" under ";
    // A null root has no class or name to report, so the text ends here.
    if (root == nullptr) return text + "a null root";
    text += root->metaObject()->className();
    if (!root->objectName().isEmpty()) text += " \"" + root->objectName().toStdString() + "\"";
    return text;
}

void click(QWidget* widget) {
    if (widget == nullptr) return;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void type(QWidget* widget, const QString& text) {
    if (widget == nullptr) return;
    widget->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(widget, text);
}

void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    if (widget == nullptr) return;
    QTest::keyClick(widget, key, modifiers);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // Checked after the condition, so one that already holds succeeds even with a timeout of
        // zero.
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() does not carry out deferred deletions, so without this a widget closed
        // through deleteLater() would still be found by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void showAt(QWidget* window, int width, int height) {
    window->resize(width, height);
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    settle(10);
}

bool screenshotsEnabled() {
    return !qEnvironmentVariableIsEmpty("TAVIK_SCREENSHOTS");
}

void screenshot(QWidget* widget, const QString& name) {
    if (!screenshotsEnabled() || widget == nullptr) return;
    const QDir folder(qEnvironmentVariable("TAVIK_SCREENSHOTS"));
    // A missing folder is created; if that fails, the picture is skipped and the test goes on.
    if (!folder.exists() && !QDir().mkpath(folder.path())) return;
    // Lets pending layout and updates run, so the picture shows the widget's current state.
    settle(20);
    widget->grab().save(folder.filePath(name + QStringLiteral(".png")), "PNG");
}

}  // namespace tavik::test
