#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <functional>

class QNetworkReply;

namespace tavik {

// Reads one answer of the HTTP client under the transport's limits: the head must come within
// `headTimeout` of sending, every body chunk within `idleTimeout` of the head or the previous chunk, and the
// body may hold at most `maxBody` bytes. A limit that is hit aborts the reply at once. Emits finished()
// exactly once; owns the reply and deletes it later.
//
// With a sink, the body of a 2xx answer is not held: each chunk goes to the sink as it arrives, and the
// sink keeps what it needs under limits of its own (maxBody then holds only for other answers). A sink
// that returns false ends the read as Stopped.
class ResponseReader final : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Pending, Answered, ConnectionFailed, TimedOut, TooLarge, Stopped };
    using Sink = std::function<bool(QByteArrayView chunk)>;

    ResponseReader(QNetworkReply* reply, std::chrono::milliseconds headTimeout,
                   std::chrono::milliseconds idleTimeout, std::size_t maxBody, Sink sink = {});
    ~ResponseReader() override;

    bool isDone() const { return outcome_ != Outcome::Pending; }
    Outcome outcome() const { return outcome_; }
    // With Answered: the HTTP status and the whole body (empty for a 2xx answer given to the sink).
    int status() const { return status_; }
    const QByteArray& body() const { return body_; }
    // With ConnectionFailed: the HTTP client's own description.
    const QString& errorText() const { return errorText_; }

Q_SIGNALS:
    void finished();

private:
    void onHead();
    void onReadyRead();
    void onFinished();
    void onTimeout();
    // False once the body would exceed the limit (the reader has then failed).
    bool take(const QByteArray& chunk);
    void finish(Outcome outcome);

    QPointer<QNetworkReply> reply_;
    QTimer timer_;
    std::chrono::milliseconds idleTimeout_;
    std::size_t maxBody_;
    Sink sink_;
    bool headSeen_ = false;
    Outcome outcome_ = Outcome::Pending;
    int status_ = 0;
    QByteArray body_;
    QString errorText_;
};

}  // namespace tavik
