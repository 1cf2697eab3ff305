#pragma once

// The test's side of the program's test hook (tests/e2e/hook/test_hook.h): one request, one answer, each
// waited for with a bound.

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavik::e2e {

class HookClient {
public:
    explicit HookClient(QString path);

    // Tries until the program listens or the time is up.
    bool connectWithin(int timeoutMs);

    // The answer's value; nullopt when the hook refused (lastError() says why) or did not answer.
    std::optional<QJsonValue> call(const QJsonArray& request, int timeoutMs = 10000);
    const QString& lastError() const { return lastError_; }

    // {"visible", "enabled", "checked", "text"}; nullopt when no widget has the name.
    std::optional<QJsonObject> state(const QString& name);
    QStringList posts();
    QStringList rows(const QString& view);
    QStringList names();
    bool click(const QString& name);
    bool clickButton(const QString& container, const QString& text);
    bool type(const QString& name, const QString& text);
    bool press(const QString& name, const QString& keys);
    bool clickRow(const QString& view, const QString& title);
    bool place(int x, int y, int width, int height);
    // Watches the program's event loop from now; stopStallWatch answers the longest time (ms) it went
    // without turning, or -1 when the hook did not answer.
    bool startStallWatch();
    double stopStallWatch();

private:
    static QStringList strings(const std::optional<QJsonValue>& value);

    QString path_;
    QLocalSocket socket_;
    QString lastError_;
};

}  // namespace tavik::e2e
