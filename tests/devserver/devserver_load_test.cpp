// The tavik-devserver program under load from hostile clients, all on 127.0.0.1: its peak memory stays
// bounded and honest requests are served promptly while oversized and stalled clients are cut off.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "raw_client.h"
#include "support/sanitizers.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// Under AddressSanitizer freed memory waits in a quarantine, so peak memory says nothing about the server.
using test::kAddressSanitizer;
using test::waitUntil;

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

QByteArray post(const QByteArray& path, const QByteArray& body, const QByteArray& token = {}) {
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
    // Clients at the limit that got an answer, and those of them whose request reached the routes (and was
    // refused there for want of a token) rather than being cut off by a time limit on a starved machine.
    int answeredAtLimit() const { return answeredAtLimit_; }
    int routedAtLimit() const { return routedAtLimit_; }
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

        std::vector<bool> answered(atLimit.size(), false);
        waitUntil(
            [&] {
                int closed = 0;
                for (const auto& raw : cut) closed += raw->closed() ? 1 : 0;
                for (const auto& socket : plain)
                    closed += socket->state() == QAbstractSocket::UnconnectedState ? 1 : 0;
                cutOff_ = closed;
                for (std::size_t i = 0; i < atLimit.size(); ++i) {
                    if (answered[i]) continue;
                    if (const auto answer = atLimit[i]->answer(std::chrono::milliseconds(0))) {
                        answered[i] = true;
                        ++answeredAtLimit_;
                        routedAtLimit_ += answer->status == 401 ? 1 : 0;
                    }
                }
                return stopping_.load();
            },
            120s);
    }

private:
    quint16 port_;
    QSslCertificate certificate_;
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> cutOff_{0};
    std::atomic<int> answeredAtLimit_{0};
    std::atomic<int> routedAtLimit_{0};
};

TEST(DevServerLoadTest, MemoryStaysBoundedAndHonestClientsAreServed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess server;
    server.start(QStringLiteral(TAVIK_DEVSERVER_PROGRAM),
                 {"--port", "0", "--cert-out", dir.filePath("cert.pem"), "--idle-timeout", "3000",
                  "--head-timeout", "2000"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }, 10s));
    const QByteArray origin = server.readLine().trimmed();
    const auto port = static_cast<quint16>(origin.mid(origin.lastIndexOf(':') + 1).toUInt());
    QFile pem(dir.filePath("cert.pem"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(pem.readAll(), QSsl::Pem);
    ASSERT_FALSE(certificate.isNull());

    // An honest user, signed in before the load starts.
    RawClient signUp(port, certificate);
    ASSERT_TRUE(signUp.waitEncrypted());
    signUp.send(post("/api/v1/auth/register", R"({"username":"alice","password":"correct horse battery"})"));
    const auto registered = signUp.answer();
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 200);
    const qsizetype at = registered->body.indexOf("\"token\":\"") + 9;
    const QByteArray token = registered->body.mid(at, 64);
    const long baselineKb = statusKb(server.processId(), "VmRSS");
    ASSERT_GT(baselineKb, 0);

    HostileLoad load(port, certificate);
    load.start();
    ASSERT_TRUE(waitUntil([&] { return load.started(); }, 10s));

    // Meanwhile the honest user is served, each answer promptly, on a new connection each time.
    QElapsedTimer clock;
    qint64 slowestMs = 0;
    for (int i = 0; i < 20; ++i) {
        clock.start();
        RawClient honest(port, certificate);
        ASSERT_TRUE(honest.waitEncrypted(15s)) << "request " << i;
        honest.send("GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                    "\r\n\r\n");
        const auto answer = honest.answer(15s);
        ASSERT_TRUE(answer) << "request " << i;
        EXPECT_EQ(answer->status, 200);
        slowestMs = std::max(slowestMs, clock.elapsed());
        waitUntil([] { return false; }, 50ms);
    }
    // Well inside the client's own 20 s limit, even on a machine busy with other builds (typically under
    // a second here).
    EXPECT_LT(slowestMs, 10'000);

    // Every hostile client is cut off, and every client at the limit answered.
    QElapsedTimer cutOffClock;
    cutOffClock.start();
    EXPECT_TRUE(waitUntil([&] { return load.cutOff() == HostileLoad::kCutOffTotal; }, 60s)) << load.cutOff();
    EXPECT_TRUE(waitUntil([&] { return load.answeredAtLimit() == HostileLoad::kAtLimit; }, 10s))
        << load.answeredAtLimit();
    EXPECT_GT(load.routedAtLimit(), 0);
    load.stop();
    const qint64 cutOffMs = cutOffClock.elapsed();

    const long peakKb = statusKb(server.processId(), "VmHWM");
    std::printf(
        "devserver resident memory: %ld kB before the load, peak %ld kB; slowest honest answer %lld ms; "
        "hostile clients all cut off %lld ms after the honest ones were done; %d of %d bodies at the limit "
        "reached the routes\n",
        baselineKb, peakKb, static_cast<long long>(slowestMs), static_cast<long long>(cutOffMs),
        load.routedAtLimit(), HostileLoad::kAtLimit);
    // 30 x 2 MiB pushed at it and 20 x 1 MiB taken in: it holds no more than the bodies it reads.
    if (!kAddressSanitizer) {
        EXPECT_LT(peakKb - baselineKb, 96 * 1024);
    }

    server.terminate();
    EXPECT_TRUE(server.waitForFinished(5000));
}

}  // namespace
}  // namespace tavik
