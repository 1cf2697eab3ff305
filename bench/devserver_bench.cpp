// The tavik-devserver program as a child process on 127.0.0.1. Printed:
//   plain requests while 60 clients log in: a probe client asks GET /api/v1/auth/options one request at a
//     time while 60 other clients each send login after login (each a password hash at the server); the
//     median and the longest time to the probe's answer, beside the same without the logins;
//   resident memory: the server's RSS at rest, while 100 connections each hold a request body just under
//     1 MiB (all but its last byte sent), and 2 s after those connections closed.
// A benchmark: it prints figures and never fails on them.
//
//   devserver_bench [seconds]      (default 6: how long each latency phase runs)
// TAVIK_BENCH_DEVSERVER names another tavik-devserver program to measure (an older build, say).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "devserver/hostile_load.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLoginClients = 60;
constexpr int kHeldBodies = 100;
constexpr qint64 kHeldBodyBytes = 1024 * 1024 - 1024;
const QByteArray kPassword = "a long password for the bench";

using tavik::test::post;
using tavik::test::statusKb;

QByteArray credentials(int user) {
    return R"({"username":"user)" + QByteArray::number(user) + R"(","password":")" + kPassword + R"("})";
}

void turn(std::chrono::milliseconds span) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < span.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// A keep-alive TLS client that sends one request at a time and calls back with each answer's status.
class Client {
public:
    Client(quint16 port, const QSslCertificate& certificate) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(certificate);
        socket_.setSslConfiguration(tls);
        QObject::connect(&socket_, &QIODevice::readyRead, [this] {
            received_ += socket_.readAll();
            while (const int status = take()) {
                if (onAnswer) onAnswer(status);
            }
        });
        socket_.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    bool encrypted() const { return socket_.isEncrypted(); }
    void send(const QByteArray& bytes) { socket_.write(bytes); }
    QSslSocket& socket() { return socket_; }
    std::function<void(int)> onAnswer;

private:
    // The status of the next complete answer, taken from the buffer; 0 while none is complete.
    int take() {
        const qsizetype end = received_.indexOf("\r\n\r\n");
        if (end < 0) return 0;
        const QByteArray head = received_.left(end);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        }
        if (received_.size() < end + 4 + length) return 0;
        received_.remove(0, end + 4 + length);
        return head.mid(9, 3).toInt();
    }

    QSslSocket socket_;
    QByteArray received_;
};

bool allEncrypted(const std::vector<std::unique_ptr<Client>>& clients, std::chrono::seconds within) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < std::chrono::milliseconds(within).count()) {
        if (std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->encrypted(); })) return true;
        turn(5ms);
    }
    return false;
}

// The 60 login clients on a thread of their own, each sending its next login as soon as the last is answered.
class LoginLoad : public QThread {
public:
    LoginLoad(quint16 port, QSslCertificate certificate) : port_(port), certificate_(std::move(certificate)) {}
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    std::atomic<long> logins{0};
    std::atomic<long> failed{0};

protected:
    void run() override {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kLoginClients; ++i) clients.push_back(std::make_unique<Client>(port_, certificate_));
        if (!allEncrypted(clients, 30s)) {
            std::fprintf(stderr, "the login clients did not connect\n");
            failed = -1;
            ready = true;
            return;
        }
        for (int i = 0; i < kLoginClients; ++i) {
            Client* client = clients[i].get();
            const QByteArray request = post("/api/v1/auth/login", credentials(i));
            client->onAnswer = [this, client, request](int status) {
                (status == 200 ? logins : failed)++;
                if (!stop) client->send(request);
            };
        }
        ready = true;
        for (int i = 0; i < kLoginClients; ++i) clients[i]->send(post("/api/v1/auth/login", credentials(i)));
        while (!stop) turn(20ms);
        turn(500ms);  // lets the last answers come in before the sockets go
    }

private:
    quint16 port_;
    QSslCertificate certificate_;
};

struct Latency {
    double medianMs = 0;
    double maxMs = 0;
    int count = 0;
    int failed = 0;
};

// The probe: one plain request at a time for `span`, each timed from its write to its whole answer.
Latency probe(quint16 port, const QSslCertificate& certificate, std::chrono::seconds span) {
    std::vector<std::unique_ptr<Client>> one;
    one.push_back(std::make_unique<Client>(port, certificate));
    Latency out;
    if (!allEncrypted(one, 30s)) {
        out.failed = -1;
        return out;
    }
    Client& client = *one.front();
    const QByteArray request = "GET /api/v1/auth/options HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> times;
    QElapsedTimer since;
    bool waiting = false;
    client.onAnswer = [&](int status) {
        times.push_back(static_cast<double>(since.nsecsElapsed()) / 1e6);
        if (status != 200) ++out.failed;
        waiting = false;
    };
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < std::chrono::milliseconds(span).count() || waiting) {
        if (!waiting) {
            turn(10ms);
            since.start();
            waiting = true;
            client.send(request);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (waiting && since.elapsed() > 30'000) break;
    }
    std::sort(times.begin(), times.end());
    out.count = static_cast<int>(times.size());
    if (!times.empty()) {
        out.medianMs = times[times.size() / 2];
        out.maxMs = times.back();
    }
    return out;
}

void printLatency(const char* what, const Latency& l) {
    std::printf("  %-38s median %7.1f ms, max %7.1f ms (%d requests%s)\n", what, l.medianMs, l.maxMs, l.count,
                l.failed ? ", some failed" : "");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 6;
    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString program = qEnvironmentVariableIsSet("TAVIK_BENCH_DEVSERVER")
                                ? qEnvironmentVariable("TAVIK_BENCH_DEVSERVER")
                                : QStringLiteral(TAVIK_DEVSERVER_PROGRAM);
    server.start(program,
                 {QStringLiteral("--cert-out"), dir.filePath(QStringLiteral("cert.pem"))});
    if (!server.waitForStarted(5000) || !server.waitForReadyRead(20000)) {
        std::fprintf(stderr, "the local server did not start\n");
        return 1;
    }
    const QByteArray origin = server.readLine().trimmed();
    const auto port = static_cast<quint16>(origin.mid(origin.lastIndexOf(':') + 1).toUInt());
    QFile pem(dir.filePath(QStringLiteral("cert.pem")));
    pem.open(QIODevice::ReadOnly);
    const QSslCertificate certificate(pem.readAll(), QSsl::Pem);
    const qint64 pid = server.processId();

    // The accounts, registered one at a time.
    {
        std::vector<std::unique_ptr<Client>> one;
        one.push_back(std::make_unique<Client>(port, certificate));
        if (!allEncrypted(one, 30s)) return 1;
        int next = 0;
        int refused = 0;
        one.front()->onAnswer = [&](int status) {
            if (status != 200) ++refused;
            if (++next < kLoginClients) one.front()->send(post("/api/v1/auth/register", credentials(next)));
        };
        one.front()->send(post("/api/v1/auth/register", credentials(0)));
        QElapsedTimer timer;
        timer.start();
        while (next < kLoginClients && timer.elapsed() < 60'000) turn(5ms);
        if (next < kLoginClients || refused) {
            std::fprintf(stderr, "registering the accounts failed\n");
            return 1;
        }
    }

    std::printf("devserver_bench (%d s per phase, 127.0.0.1)\n", seconds);
    printLatency("plain requests, no other clients:", probe(port, certificate, std::chrono::seconds(seconds)));
    LoginLoad load(port, certificate);
    QElapsedTimer loadTime;
    loadTime.start();
    load.start();
    while (!load.ready) turn(10ms);
    const Latency loaded = probe(port, certificate, std::chrono::seconds(seconds));
    load.stop = true;
    const double loadSeconds = static_cast<double>(loadTime.elapsed()) / 1000;
    load.wait();
    printLatency("plain requests while 60 clients log in:", loaded);
    std::printf("  logins answered: %ld (%.0f per second), failed: %ld\n", load.logins.load(),
                static_cast<double>(load.logins.load()) / loadSeconds, load.failed.load());

    turn(1s);
    const long rest = statusKb(pid, "VmRSS");
    {
        std::vector<std::unique_ptr<Client>> holders;
        for (int i = 0; i < kHeldBodies; ++i) holders.push_back(std::make_unique<Client>(port, certificate));
        allEncrypted(holders, 60s);
        const QByteArray head = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                QByteArray::number(kHeldBodyBytes) + "\r\n\r\n";
        const QByteArray body(kHeldBodyBytes - 1, ' ');
        for (auto& holder : holders) holder->send(head + body);
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20'000 &&
               std::any_of(holders.begin(), holders.end(),
                           [](const auto& h) { return h->socket().encryptedBytesToWrite() + h->socket().bytesToWrite() > 0; }))
            turn(20ms);
        turn(1s);
        const long held = statusKb(pid, "VmRSS");
        for (auto& holder : holders) holder->socket().abort();
        holders.clear();
        turn(2s);
        const long after = statusKb(pid, "VmRSS");
        std::printf("  server RSS: %.1f MB at rest, %.1f MB while %d bodies of %lld bytes are held, %.1f MB 2 s "
                    "after they closed\n",
                    rest / 1024.0, held / 1024.0, kHeldBodies, static_cast<long long>(kHeldBodyBytes),
                    after / 1024.0);
    }
    server.kill();
    server.waitForFinished(5000);
    return 0;
}
