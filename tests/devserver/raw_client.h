#pragma once

// A TLS client that writes HTTP by hand, for what a well-behaved client never sends: heads that stop, bodies
// that stall, malformed and oversized requests. Reads every answer byte it gets, unless told to stop.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tavik::test {

// Turns the event loop until `done` or the time is up; true when done.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds within) {
    QDeadlineTimer deadline(within);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class RawClient {
public:
    struct Answer {
        int status = 0;
        QByteArray head;
        QByteArray body;
    };

    // Starts the TLS handshake with the server on 127.0.0.1:`port`, trusting `certificate`.
    RawClient(quint16 port, const QSslCertificate& certificate) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificate);
        socket_.setSslConfiguration(tls);
        QObject::connect(&socket_, &QIODevice::readyRead, [this] {
            if (reading_) received_ += socket_.readAll();
        });
        QObject::connect(&socket_, &QAbstractSocket::disconnected, [this] { closed_ = true; });
        QObject::connect(&socket_, &QAbstractSocket::errorOccurred, [this] {
            if (socket_.state() == QAbstractSocket::UnconnectedState) closed_ = true;
        });
        socket_.connectToHostEncrypted("127.0.0.1", port);
    }

    bool waitEncrypted(std::chrono::milliseconds within = std::chrono::seconds(5)) {
        return waitUntil([this] { return socket_.isEncrypted() || closed_; }, within) &&
               socket_.isEncrypted();
    }

    void send(const QByteArray& bytes) { socket_.write(bytes); }

    // Off: the client takes no more answer bytes; what the server sends waits in its own and the kernel's
    // buffers (the client's socket buffers only a little). On: it reads them again.
    void setReading(bool on) {
        reading_ = on;
        socket_.setReadBufferSize(on ? 0 : 16 * 1024);
        if (on) received_ += socket_.readAll();
    }

    // The next complete answer (head and Content-Length body), once it has come.
    std::optional<Answer> answer(std::chrono::milliseconds within = std::chrono::seconds(5)) {
        std::optional<Answer> out;
        waitUntil(
            [this, &out] {
                out = take();
                return out.has_value() || closed_;
            },
            within);
        if (!out) out = take();
        return out;
    }

    // Whether the server has closed the connection within the time.
    bool waitClosed(std::chrono::milliseconds within) {
        return waitUntil([this] { return closed_; }, within);
    }
    bool closed() const { return closed_; }
    QSslSocket& socket() { return socket_; }

private:
    std::optional<Answer> take() {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0) return std::nullopt;
        Answer answer;
        answer.head = received_.left(end);
        answer.status = answer.head.mid(9, 3).toInt();
        qsizetype length = 0;
        for (const QByteArray& line : answer.head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        }
        if (received_.size() < end + 4 + length) return std::nullopt;
        answer.body = received_.mid(end + 4, length);
        received_.remove(0, end + 4 + length);
        return answer;
    }

    QSslSocket socket_;
    QByteArray received_;
    bool closed_ = false;
    bool reading_ = true;
};

}  // namespace tavik::test
