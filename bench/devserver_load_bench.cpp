// The tavik-devserver program under the hostile load of its load test (oversized, at-limit, stalled and
// plain clients): how long an honest user waits meanwhile, from connecting to the answer of one request on a
// new connection, twenty times. A benchmark: it prints figures and never fails on them.
//
//   devserver_load_bench [requests]     (default 20)

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "devserver/hostile_load.h"
#include "devserver/raw_client.h"

// Measures honest requests against a server child process that is busy with hostile clients. It
// registers one account and keeps its token, starts HostileLoad and then, for each measured
// request, opens a new RawClient and retries until an answer comes or 120 s are over. After that
// it waits for the hostile clients to be cut off or settled, stops the load and prints the
// figures. The load has to be running before the first honest request, and the server has to be
// alive when its peak memory is read.
int main(int argc, char** argv) {
    using namespace tavik::test;
    using namespace std::chrono_literals;
    QCoreApplication app(argc, argv);
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir dir;
    QProcess server;
    server.start(QStringLiteral(TAVIK_DEVSERVER_PROGRAM),
                 {"--port", "0", "--cert-out", dir.filePath("cert.pem"), "--idle-timeout", "3000",
                  "--head-timeout", "2000"});
    // Waits for a whole line, not just for some bytes, so that readLine() below cannot return half
    // of the origin.
    if (!server.waitForStarted() || !waitUntil([&] { return server.canReadLine(); }, 60s)) {
        std::fprintf(stderr, "devserver_load_bench: the server did not start\n");
        return 1;
    }
    const QByteArray origin = server.readLine().trimmed();
    // The port is whatever follows the last colon: an origin ending in ":4711" gives 4711. The
    // colon after the scheme comes earlier and does no harm.
    const auto port = static_cast<quint16>(origin.mid(origin.lastIndexOf(':') + 1).toUInt());
    QFile pem(dir.filePath("cert.pem"));
    if (!pem.open(QIODevice::ReadOnly)) return 1;
    const QSslCertificate certificate(pem.readAll(), QSsl::Pem);

    RawClient signUp(port, certificate);
    signUp.waitEncrypted(60s);
    signUp.send(post("/api/v1/auth/register", R"({"username":"alice","password":"correct horse battery"})"));
    const auto registered = signUp.answer(60s);
    if (!registered || registered->status != 200) {
        std::fprintf(stderr, "devserver_load_bench: could not register\n");
        return 1;
    }
    // The searched text is 9 characters long, so `at` is the first character of the token's value;
    // the 64 characters from there are the token.
    const qsizetype at = registered->body.indexOf("\"token\":\"") + 9;
    const QByteArray token = registered->body.mid(at, 64);

    HostileLoad load(port, certificate);
    load.start();
    // Without this wait the first honest requests could run before the load is up and pull the
    // median down.
    waitUntil([&] { return load.started(); }, 60s);

    std::vector<qint64> handshakes, answers;
    int retries = 0, unserved = 0;
    QElapsedTimer clock;
    for (int i = 0; i < requests; ++i) {
        clock.start();
        // One limit for all attempts of a request: each wait below gets only the time that
        // remains, so retries cannot stretch a request far past 120 s.
        const QDeadlineTimer limit(120s);
        std::optional<RawClient::Answer> answer;
        qint64 handshake = -1;
        while (!answer && !limit.hasExpired()) {
            RawClient honest(port, certificate);
            if (honest.waitEncrypted(std::chrono::milliseconds(limit.remainingTime()))) {
                // The clock is not restarted for a retry, so both times include the failed
                // attempts before them. If a first connection fails after 800 ms and the second is
                // encrypted 40 ms later, the handshake counts as 840 ms.
                handshake = clock.elapsed();
                honest.send("GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                            "\r\n\r\n");
                answer = honest.answer(std::chrono::milliseconds(limit.remainingTime()));
            }
            if (!answer) ++retries;
        }
        // An answer with another status ends the retries too, but counts as not served and leaves
        // no times, so the medians cover status 200 only.
        if (!answer || answer->status != 200) {
            ++unserved;
        } else {
            handshakes.push_back(handshake);
            answers.push_back(clock.elapsed());
        }
        // The condition never holds, so this is simply a 50 ms pause between requests.
        waitUntil([] { return false; }, 50ms);
    }
    QElapsedTimer cutOffClock;
    cutOffClock.start();
    waitUntil(
        [&] {
            return load.cutOff() == HostileLoad::kCutOffTotal &&
                   load.settledAtLimit() == HostileLoad::kAtLimit;
        },
        60s);
    const qint64 cutOffMs = cutOffClock.elapsed();
    load.stop();
    load.wait();
    // VmHWM is the highest resident size since the process began, so it also covers start-up and
    // registration. It must be read before terminate(), as the kernel drops the entry with the
    // process.
    const long peakKb = statusKb(server.processId(), "VmHWM");

    // Takes its own copy because it sorts. With an even count it returns the upper of the two
    // middle values: of 20 times, the one at index 10, the eleventh. -1 means that no request was
    // served.
    auto median = [](std::vector<qint64> v) -> long long {
        if (v.empty()) return -1;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto slowest = [](const std::vector<qint64>& v) -> long long {
        return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "honest requests under hostile load: %d served, %d not served in 120 s, %d connections tried again\n",
        static_cast<int>(answers.size()), unserved, retries);
    std::printf("  TLS handshake done:  median %lld ms, slowest %lld ms\n", median(handshakes),
                slowest(handshakes));
    std::printf("  answer:              median %lld ms, slowest %lld ms\n", median(answers),
                slowest(answers));
    std::printf(
        "hostile clients: %d of %d cut off, %lld ms after the honest ones were done; of %d bodies at the "
        "limit "
        "%d answered, %d reached the routes; peak resident memory %ld kB\n",
        load.cutOff(), HostileLoad::kCutOffTotal, static_cast<long long>(cutOffMs), HostileLoad::kAtLimit,
        load.answeredAtLimit(), load.routedAtLimit(), peakKb);
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
