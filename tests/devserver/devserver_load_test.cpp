// The tavik-devserver program under load from hostile clients, all on 127.0.0.1: its peak memory stays
// bounded and every honest request is served while oversized and stalled clients are cut off. How promptly
// is a figure of bench/devserver_load_bench: a busy machine (or a sanitizer build) may take many seconds.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "hostile_load.h"
#include "raw_client.h"
#include "support/sanitizers.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::HostileLoad;
using test::post;
using test::RawClient;
using test::statusKb;

// Under AddressSanitizer freed memory waits in a quarantine, so peak memory says nothing about the server.
using test::kAddressSanitizer;
using test::waitUntil;

TEST(DevServerLoadTest, MemoryStaysBoundedAndHonestClientsAreServed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess server;
    server.start(QStringLiteral(TAVIK_DEVSERVER_PROGRAM),
                 {"--port", "0", "--cert-out", dir.filePath("cert.pem"), "--idle-timeout", "3000",
                  "--head-timeout", "2000"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return server.canReadLine(); }, 60s));
    const QByteArray origin = server.readLine().trimmed();
    const auto port = static_cast<quint16>(origin.mid(origin.lastIndexOf(':') + 1).toUInt());
    QFile pem(dir.filePath("cert.pem"));
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(pem.readAll(), QSsl::Pem);
    ASSERT_FALSE(certificate.isNull());

    // An honest user, signed in before the load starts.
    RawClient signUp(port, certificate);
    ASSERT_TRUE(signUp.waitEncrypted(60s));
    signUp.send(post("/api/v1/auth/register", R"({"username":"alice","password":"correct horse battery"})"));
    const auto registered = signUp.answer(60s);
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 200);
    const qsizetype at = registered->body.indexOf("\"token\":\"") + 9;
    const QByteArray token = registered->body.mid(at, 64);
    const long baselineKb = statusKb(server.processId(), "VmRSS");
    ASSERT_GT(baselineKb, 0);

    HostileLoad load(port, certificate);
    load.start();
    ASSERT_TRUE(waitUntil([&] { return load.started(); }, 60s));

    // Meanwhile the honest user is served, on a new connection each time. A starved server may drop a
    // connection whose handshake it could not finish in time; the user then tries again, as the app does.
    // The limit only catches a server that never answers: it is far beyond the slowest answer seen on a
    // loaded machine under the sanitizers.
    QElapsedTimer clock;
    qint64 slowestMs = 0;
    int retries = 0;
    for (int i = 0; i < 20; ++i) {
        clock.start();
        const QDeadlineTimer limit(120s);
        std::optional<RawClient::Answer> answer;
        while (!answer && !limit.hasExpired()) {
            RawClient honest(port, certificate);
            const auto left = std::chrono::milliseconds(limit.remainingTime());
            if (honest.waitEncrypted(left)) {
                honest.send("GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                            "\r\n\r\n");
                answer = honest.answer(std::chrono::milliseconds(limit.remainingTime()));
            }
            if (!answer) ++retries;
        }
        ASSERT_TRUE(answer) << "request " << i << " was not served in 120 s";
        EXPECT_EQ(answer->status, 200);
        slowestMs = std::max(slowestMs, clock.elapsed());
        waitUntil([] { return false; }, 50ms);
    }

    // Every hostile client is cut off, every client at the limit is answered or dropped, and none of them is
    // refused as too large. How many reach the routes depends on how starved the server is (a figure).
    QElapsedTimer cutOffClock;
    cutOffClock.start();
    EXPECT_TRUE(waitUntil([&] { return load.cutOff() == HostileLoad::kCutOffTotal; }, 60s)) << load.cutOff();
    EXPECT_TRUE(waitUntil([&] { return load.settledAtLimit() == HostileLoad::kAtLimit; }, 60s))
        << load.settledAtLimit();
    EXPECT_EQ(load.tooLargeAtLimit(), 0);
    load.stop();
    const qint64 cutOffMs = cutOffClock.elapsed();

    const long peakKb = statusKb(server.processId(), "VmHWM");
    std::printf(
        "devserver resident memory: %ld kB before the load, peak %ld kB; slowest honest answer %lld ms "
        "(%d connections tried again); "
        "hostile clients all cut off %lld ms after the honest ones were done; %d of %d bodies at the limit "
        "answered, %d reached the routes\n",
        baselineKb, peakKb, static_cast<long long>(slowestMs), retries, static_cast<long long>(cutOffMs),
        load.answeredAtLimit(), HostileLoad::kAtLimit, load.routedAtLimit());
    // 30 x 2 MiB pushed at it and 20 x 1 MiB taken in: it holds no more than the bodies it reads.
    if (!kAddressSanitizer) {
        EXPECT_LT(peakKb - baselineKb, 96 * 1024);
    }

    server.terminate();
    EXPECT_TRUE(server.waitForFinished(5000));
}

}  // namespace
}  // namespace tavik
