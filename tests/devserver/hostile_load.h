#pragma once

// Hostile clients against the tavik-devserver program, for its load test and its benchmark: a thread of
// clients that announce oversized bodies, send bodies of exactly the limit, stall, or never start TLS.

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "raw_client.h"

namespace tavik::test {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), or -1.
inline long statusKb(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

inline QByteArray post(const QByteArray& path, const QByteArray& body, const QByteArray& token = {}) {
    QByteArray head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.isEmpty()) head += "Authorization: Bearer " + token + "\r\n";
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The hostile clients, on a thread of their own so that pushing their bytes does not hold up the honest
// client on the test's event loop: 30 announce 20 MB bodies and push 2 MiB each, 20 send bodies of exactly
// the limit, 30 stop inside a head or a body, 10 never start TLS.
class HostileLoad : public QThread {
public:
    static constexpr int kOversized = 30;
    static constexpr int kAtLimit = 20;
    static constexpr int kStalled = 30;
    static constexpr int kPlain = 10;
    static constexpr int kCutOffTotal = kOversized + kStalled + kPlain;

    HostileLoad(quint16 port, QSslCertificate certificate)
        : port_(port), certificate_(std::move(certificate)) {}
    ~HostileLoad() override {
        stop();
        wait();
    }

    bool started() const { return started_; }
    // Oversized, stalled and plain clients whose connection the server has closed.
    int cutOff() const { return cutOff_; }
    // Clients at the limit whose connection has ended: answered, or closed by the server (a starved server
    // may drop a handshake it could not finish in time). Of the answered, those whose request reached the
    // routes (and was refused there for want of a token) rather than being cut off by a time limit, and
    // those refused as too large, which a body of exactly the limit never is.
    int settledAtLimit() const { return settledAtLimit_; }
    int answeredAtLimit() const { return answeredAtLimit_; }
    int routedAtLimit() const { return routedAtLimit_; }
    int tooLargeAtLimit() const { return tooLargeAtLimit_; }
    void stop() { stopping_ = true; }

protected:
    void run() override {
        std::vector<std::unique_ptr<RawClient>> cut;
        for (int i = 0; i < kOversized; ++i) {
            cut.push_back(std::make_unique<RawClient>(port_, certificate_));
            cut.back()->send(
                "POST /api/v1/attachments/chunk HTTP/1.1\r\nHost: x\r\nContent-Length: 20971520\r\n\r\n" +
                QByteArray(2 * 1024 * 1024, 'x'));
        }
        std::vector<std::unique_ptr<RawClient>> atLimit;
        for (int i = 0; i < kAtLimit; ++i) {
            atLimit.push_back(std::make_unique<RawClient>(port_, certificate_));
            atLimit.back()->send(post("/api/v1/messages", QByteArray(1024 * 1024, ' ')));
        }
        for (int i = 0; i < kStalled; ++i) {
            cut.push_back(std::make_unique<RawClient>(port_, certificate_));
            cut.back()->send(i % 2 == 0 ? QByteArray("GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthor")
                                        : QByteArray("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                     "Content-Length: 900\r\n\r\n{\"username\":\"alice\""));
        }
        std::vector<std::unique_ptr<QTcpSocket>> plain;
        for (int i = 0; i < kPlain; ++i) {
            plain.push_back(std::make_unique<QTcpSocket>());
            plain.back()->connectToHost("127.0.0.1", port_);
        }
        started_ = true;

        std::vector<bool> settled(atLimit.size(), false);
        waitUntil(
            [&] {
                int closed = 0;
                for (const auto& raw : cut) closed += raw->closed() ? 1 : 0;
                for (const auto& socket : plain)
                    closed += socket->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
                cutOff_ = closed;
                for (std::size_t i = 0; i < atLimit.size(); ++i) {
                    if (settled[i]) continue;
                    if (const auto answer = atLimit[i]->answer(std::chrono::milliseconds(0))) {
                        settled[i] = true;
                        ++settledAtLimit_;
                        ++answeredAtLimit_;
                        routedAtLimit_ += answer->status == 401 ? 1 : 0;
                        tooLargeAtLimit_ += answer->status == 413 ? 1 : 0;
                    } else if (atLimit[i]->closed()) {
                        settled[i] = true;
                        ++settledAtLimit_;
                    }
                }
                return stopping_.load();
            },
            std::chrono::hours(1));
    }

private:
    quint16 port_;
    QSslCertificate certificate_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> cutOff_{0};
    std::atomic<int> settledAtLimit_{0};
    std::atomic<int> answeredAtLimit_{0};
    std::atomic<int> tooLargeAtLimit_{0};
    std::atomic<int> routedAtLimit_{0};
};

}  // namespace tavik::test
