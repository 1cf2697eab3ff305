/*
 * Sends requests to the hook and blocks until each is answered, using the socket's own wait
 * functions, so the test needs no event loop. A test first connects, then uses the named methods,
 * which build a JSON array, pass it through one shared call and reduce the result to a bool, a
 * list or a number. Replies carry no request id, so they are matched to requests by order alone.
 */
#include "hook_client.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QThread>

#include <utility>

namespace tavik::e2e {

HookClient::HookClient(QString path) : path_(std::move(path)) {}

bool HookClient::connectWithin(int timeoutMs) {
    // The deadline is checked only between attempts, so the last one can overrun it by about a
    // second. A timeout of 0 makes no attempt.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        socket_.connectToServer(path_);
        if (socket_.waitForConnected(1000)) return true;
        // Returns the socket to the unconnected state, which the next connectToServer() needs.
        socket_.abort();
        // Connecting to a path nobody listens on fails at once, so without the pause the loop
        // would spin.
        QThread::msleep(100);
    }
    return false;
}

std::optional<QJsonValue> HookClient::call(const QJsonArray& request, int timeoutMs) {
    lastError_.clear();
    if (socket_.state() != QLocalSocket::ConnectedState) {
        lastError_ = QStringLiteral("not connected");
        return std::nullopt;
    }
    socket_.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket_.waitForBytesWritten(timeoutMs);
    // Started after the write, which has its own wait of up to timeoutMs, so a call can take about
    // twice that long.
    QDeadlineTimer deadline(timeoutMs);
    while (!socket_.canReadLine()) {
        if (deadline.hasExpired() || socket_.state() != QLocalSocket::ConnectedState) {
            lastError_ = QStringLiteral("no answer to ") +
                         QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
            return std::nullopt;
        }
        // Short waits let the loop notice a lost connection or the deadline; the result is ignored
        // because the loop's conditions decide.
        socket_.waitForReadyRead(100);
    }
    // A reply that does not parse becomes an empty object and so counts as a refusal, with an
    // empty error text.
    const QJsonObject answer = QJsonDocument::fromJson(socket_.readLine()).object();
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        lastError_ = answer.value(QStringLiteral("error")).toString();
        return std::nullopt;
    }
    // May hold JSON null, as for a click; the optional is still set, and that is what the bool
    // methods test.
    return answer.value(QStringLiteral("value"));
}

std::optional<QJsonObject> HookClient::state(const QString& name) {
    const auto value = call({QStringLiteral("state"), name});
    if (!value) return std::nullopt;
    return value->toObject();
}

// A failed call and an empty answer both give an empty list.
QStringList HookClient::strings(const std::optional<QJsonValue>& value) {
    QStringList list;
    if (!value) return list;
    for (const QJsonValue& item : value->toArray()) list << item.toString();
    return list;
}

QStringList HookClient::posts() {
    return strings(call({QStringLiteral("posts")}));
}

QStringList HookClient::rows(const QString& view) {
    return strings(call({QStringLiteral("rows"), view}));
}

QStringList HookClient::names() {
    return strings(call({QStringLiteral("names")}));
}

// As with the other input methods, true means the hook accepted the request, so the caller must
// still wait for the effect.
bool HookClient::click(const QString& name) {
    return call({QStringLiteral("click"), name}).has_value();
}

bool HookClient::clickButton(const QString& container, const QString& text) {
    return call({QStringLiteral("clickButton"), container, text}).has_value();
}

bool HookClient::type(const QString& name, const QString& text) {
    return call({QStringLiteral("type"), name, text}).has_value();
}

bool HookClient::press(const QString& name, const QString& keys) {
    return call({QStringLiteral("press"), name, keys}).has_value();
}

bool HookClient::clickRow(const QString& view, const QString& title) {
    return call({QStringLiteral("clickRow"), view, title}).has_value();
}

bool HookClient::place(int x, int y, int width, int height) {
    return call({QStringLiteral("place"), x, y, width, height}).has_value();
}

bool HookClient::startStallWatch() {
    return call({QStringLiteral("stall"), QStringLiteral("start")}).has_value();
}

double HookClient::stopStallWatch() {
    const auto longest = call({QStringLiteral("stall"), QStringLiteral("stop")});
    // A refusal, such as a stop with no watch running, also gives -1.
    return longest && longest->isDouble() ? longest->toDouble() : -1;
}

}  // namespace tavik::e2e
