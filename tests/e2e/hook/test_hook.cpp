/*
 * Serves requests from a test over a local socket inside the program's own event loop. Each
 * complete line is parsed, handed to one dispatcher and answered on the same socket before the
 * next line is read. Queries and window commands act at once, while input to a widget is only
 * queued, so an ok reply to it means accepted, not done. Targets are looked up before the reply
 * goes out, which lets a missing widget, button or row come back as an error.
 */
#include "test_hook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMetaObject>

#include <functional>

#include "hook_widgets.h"
#include "support/widget_driver.h"

namespace tavik::e2e {
namespace {

QJsonObject failure(const QString& error) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

// Without an argument the value is JSON null, which still counts as a success on the client's
// side.
QJsonObject success(const QJsonValue& value = QJsonValue()) {
    return {{QStringLiteral("ok"), true}, {QStringLiteral("value"), value}};
}

// Runs the action on the widget on the next turn of the loop, if it still exists then.
void later(QWidget* widget, std::function<void(QWidget*)> action) {
    // The queued connection matters because the caller is already on the widget's thread: an
    // automatic one would run the action at once, before the reply is written.
    QMetaObject::invokeMethod(
        widget,
        [target = QPointer<QWidget>(widget), action = std::move(action)] {
            if (target) action(target);
        },
        Qt::QueuedConnection);
}

}  // namespace

TestHook::TestHook(QMainWindow* window) : window_(window) {
    const QString path = qEnvironmentVariable("TAVIK_TEST_HOOK");
    if (path.isEmpty()) return;
    // A socket file left behind by a run that was killed would make listen() fail.
    QLocalServer::removeServer(path);
    // Limits the socket to the same user, and has to be set before listen() to take effect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        qWarning("Test hook: cannot listen on %s: %s", qPrintable(path), qPrintable(server_.errorString()));
        return;
    }
    connect(&server_, &QLocalServer::newConnection, this, &TestHook::accept);
}

TestHook::~TestHook() {
    server_.close();
}

void TestHook::accept() {
    // Several clients may be waiting behind one newConnection signal, so the queue is emptied each
    // time.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    }
}

void TestHook::read(QLocalSocket* socket) {
    // One readyRead can bring several requests or part of one. An unfinished line stays in the
    // socket's buffer until its newline arrives.
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        QJsonParseError error{};
        const QJsonDocument request = QJsonDocument::fromJson(line, &error);
        // Text that does not parse gives a null document, so it gets the same refusal as JSON of
        // another kind.
        const QJsonObject reply = request.isArray() ? answer(request.array())
                                                    : failure(QStringLiteral("a request is a JSON array"));
        // Compact JSON escapes line breaks inside strings, so the newline added here is the only
        // one and marks the end of the reply.
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        // Pushes the reply out now, before a queued click can open a nested event loop.
        socket->flush();
    }
}

// Missing arguments raise no error here: at() past the end gives an undefined value, which reads
// as an empty string or 0.
QJsonObject TestHook::answer(const QJsonArray& request) {
    const QString command = request.at(0).toString();
    const QString name = request.at(1).toString();
    if (command == QLatin1String("posts")) return success(QJsonArray::fromStringList(shownPosts()));
    if (command == QLatin1String("names")) return success(QJsonArray::fromStringList(shownNames()));
    if (command == QLatin1String("clipboard")) {
        // Puts a text of this many characters on the clipboard, as if another program had copied it: a
        // large paste without sending it through the hook.
        const qsizetype size = static_cast<qsizetype>(request.at(1).toDouble());
        const QString line = QStringLiteral("The quick brown fox jumps over the lazy dog. 0123456789\n");
        QString text;
        text.reserve(size);
        while (text.size() + line.size() <= size) text += line;
        // Tops the text up to the exact size. The line has 56 characters, so a size of 100 takes
        // one whole line and then the first 44 characters of another.
        text += line.left(size - text.size());
        QGuiApplication::clipboard()->setText(text);
        // The size is read back from the clipboard, so the test learns what it really holds.
        return success(static_cast<double>(QGuiApplication::clipboard()->text().size()));
    }
    if (command == QLatin1String("stall")) {
        // Any argument other than "start" is taken as a stop.
        if (name == QLatin1String("start")) {
            stalls_.start();
            watchingStalls_ = true;
            return success();
        }
        // A stop without a start is refused, so the test cannot mistake it for a measured time.
        if (!watchingStalls_) return failure(QStringLiteral("the stall watch is not running"));
        watchingStalls_ = false;
        return success(stalls_.stop());
    }
    if (command == QLatin1String("activate")) {
        // Xvfb has no window manager to give the window the keyboard as a click would on a desktop.
        if (!window_) return failure(QStringLiteral("no main window"));
        window_->activateWindow();
        return success();
    }
    if (command == QLatin1String("place")) {
        if (!window_) return failure(QStringLiteral("no main window"));
        window_->setGeometry(request.at(1).toInt(), request.at(2).toInt(), request.at(3).toInt(),
                             request.at(4).toInt());
        return success();
    }

    // From here on each command needs a widget, and its name is the first argument.
    QWidget* widget = findWidget(name);
    if (widget == nullptr) return failure(QStringLiteral("no widget named ") + name);
    if (command == QLatin1String("state")) return success(stateOf(widget));
    if (command == QLatin1String("rows")) return success(QJsonArray::fromStringList(rowTitles(widget)));
    if (command == QLatin1String("click")) {
        later(widget, [](QWidget* target) { test::click(target); });
        return success();
    }
    if (command == QLatin1String("type")) {
        // The field is picked now but typed into later; if it is destroyed in between, nothing is
        // typed although the reply said ok.
        later(inputOf(widget),
              [text = request.at(2).toString()](QWidget* target) { test::type(target, text); });
        return success();
    }
    if (command == QLatin1String("press")) {
        const QKeySequence keys = QKeySequence::fromString(request.at(2).toString());
        if (keys.isEmpty()) return failure(QStringLiteral("no such key: ") + request.at(2).toString());
        // Only the first combination of a sequence is pressed: "Shift+Return" becomes Return with
        // the Shift modifier, and anything after a comma is ignored.
        const QKeyCombination key = keys[0];
        later(inputOf(widget),
              [key](QWidget* target) { test::press(target, key.key(), key.keyboardModifiers()); });
        return success();
    }
    if (command == QLatin1String("clickButton")) {
        QWidget* button = findButton(widget, request.at(2).toString());
        if (button == nullptr)
            return failure(QStringLiteral("no shown button reads ") + request.at(2).toString());
        later(button, [](QWidget* target) { test::click(target); });
        return success();
    }
    if (command == QLatin1String("clickRow")) {
        const QString title = request.at(2).toString();
        // Checked now because the result of the later clickRow() is dropped. The row is looked up
        // again by title then, as the list may have changed.
        if (!rowTitles(widget).contains(title)) return failure(QStringLiteral("no row titled ") + title);
        later(widget, [title](QWidget* target) { clickRow(target, title); });
        return success();
    }
    // Reached only when the name matched a widget; an unknown command with an unknown name is
    // answered with the missing widget instead.
    return failure(QStringLiteral("unknown command ") + command);
}

}  // namespace tavik::e2e
