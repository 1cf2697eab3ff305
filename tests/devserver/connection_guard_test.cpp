// The local server facing clients that misbehave: malformed, oversized and stalled requests are answered and
// cut off, while requests within the limits (and faults a test injects) are served as before.
#include "devserver/connection_guard.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "raw_client.h"

namespace tavik::devserver {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::waitUntil;

DevServer::Limits shortLimits() {
    DevServer::Limits limits;
    limits.connection.headTimeout = 400ms;
    limits.connection.idleTimeout = 400ms;
    limits.connection.requestTimeout = 800ms;
    limits.connection.linger = 100ms;
    limits.handshakeTimeout = 400ms;
    return limits;
}

class ConnectionGuardTest : public ::testing::Test {
protected:
    explicit ConnectionGuardTest(DevServer::Limits limits = shortLimits()) : server_(limits) {
        server_.listen();
    }

    std::unique_ptr<RawClient> client() {
        auto raw = std::make_unique<RawClient>(server_.port(), server_.certificate());
        EXPECT_TRUE(raw->waitEncrypted());
        return raw;
    }

    // Long enough for any limit of shortLimits() to have struck and the connection to be gone.
    static constexpr auto kCutOff = 2s;

    DevServer server_;
};

const QByteArray kVersion = "GET /api/v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST_F(ConnectionGuardTest, RefusesWhatItWillNotReadAndCloses) {
    const std::uint64_t max = server_.limits().connection.maxBodyBytes;
    struct Case {
        const char* name;
        QByteArray bytes;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"not HTTP", "\x16\x03\x01\x02\x00 hello\r\n\r\n", 400, "invalid_request"},
        {"method in lower case", "get /api/v1/version HTTP/1.1\r\n\r\n", 400, "invalid_request"},
        {"bare line feeds", "GET /api/v1/version HTTP/1.1\nHost: x\n\n", 400, "invalid_request"},
        {"two lengths",
         "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400,
         "invalid_request"},
        {"body over the limit",
         "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: " + QByteArray::number(max + 1) + "\r\n\r\n{",
         413, "request_too_large"},
        {"body of unknown length",
         "POST /api/v1/auth/login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}", 411,
         "length_required"},
        {"head over the limit", "GET /api/v1/version HTTP/1.1\r\nX-Pad: " + QByteArray(17 * 1024, 'a'), 431,
         "headers_too_large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raw = client();
        raw->send(c.bytes);
        const auto answer = raw->answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, "{\"error\":\"" + QByteArray(c.error) + "\"}");
        EXPECT_TRUE(answer->head.contains("\r\nConnection: close"));
        EXPECT_TRUE(raw->waitClosed(kCutOff));
    }
    // None of them reached the routes.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ConnectionGuardTest, BodyAtTheLimitReachesTheRoutes) {
    const auto max = static_cast<qsizetype>(server_.limits().connection.maxBodyBytes);
    auto raw = client();
    raw->send("POST /api/v1/version HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(max) +
              "\r\n\r\n" + QByteArray(max, 'x'));
    const auto answer = raw->answer(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405);  // the router's answer, not the guard's
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests().back().path, "/api/v1/version");
}

TEST_F(ConnectionGuardTest, StalledClientsAreCutOff) {
    struct Case {
        const char* name;
        QByteArray bytes;
        int status;  // 0: closed without an answer
    };
    const Case cases[] = {
        {"silent after the handshake", "", 0},
        {"stops inside the head", "GET /api/v1/version HTTP/1.1\r\nHo", 408},
        {"stops inside the body", "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"user",
         408},
    };
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto& c : cases) {
        clients.push_back(client());
        clients.back()->send(c.bytes);
    }
    // And one that never starts its TLS handshake.
    QTcpSocket plain;
    plain.connectToHost("127.0.0.1", server_.port());
    bool plainClosed = false;
    QObject::connect(&plain, &QAbstractSocket::disconnected, [&plainClosed] { plainClosed = true; });

    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(clients[i]->waitClosed(kCutOff));
        const auto answer = clients[i]->answer(0ms);
        if (cases[i].status == 0) {
            EXPECT_FALSE(answer);
        } else {
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, cases[i].status);
            EXPECT_EQ(answer->body, R"({"error":"request_timeout"})");
        }
    }
    EXPECT_TRUE(waitUntil([&] { return plainClosed; }, kCutOff));
    // Every connection is gone from the server too.
    EXPECT_TRUE(waitUntil([&] { return server_.openConnections() == 0; }, kCutOff));
}

TEST_F(ConnectionGuardTest, HeadTricklingPastItsTimeIsCutOff) {
    auto raw = client();
    const QByteArray head = "GET /api/v1/version HTTP/1.1\r\nX-Slow: " + QByteArray(100, 'a');
    QElapsedTimer clock;
    clock.start();
    // A byte every 100 ms keeps the idle limit away; the head's own limit still strikes.
    for (qsizetype i = 0; i < head.size() && !raw->closed(); ++i) {
        raw->send(head.mid(i, 1));
        waitUntil([] { return false; }, 100ms);
    }
    ASSERT_TRUE(raw->waitClosed(kCutOff));
    const auto answer = raw->answer(0ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(ConnectionGuardTest, BodyTricklingPastTheRequestTimeIsCutOff) {
    auto raw = client();
    QElapsedTimer clock;
    clock.start();
    raw->send("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    // A body byte every 100 ms: neither the idle limit nor the head's limit strikes, the request's does.
    for (int i = 0; i < 100 && !raw->closed(); ++i) {
        raw->send("x");
        waitUntil([] { return false; }, 100ms);
    }
    ASSERT_TRUE(raw->waitClosed(kCutOff));
    const auto answer = raw->answer(0ms);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
    EXPECT_EQ(answer->body, R"({"error":"request_timeout"})");
    EXPECT_LT(clock.elapsed(), 1800);
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ConnectionGuardTest, StopsReadingWhileAnswersAreNotTaken) {
    // Answers of 256 KiB; the client takes none until told.
    const QByteArray large = "{\"pad\":\"" + QByteArray(256 * 1024, 'a') + "\"}";
    server_.router().add("GET", "/api/v1/large", [&large](const Request&) {
        return Reply{200, large.toStdString()};
    });
    std::size_t handled = 0;
    server_.setRequestObserver([&handled](const Request&) { ++handled; });
    auto raw = client();
    raw->setReading(false);
    const QByteArray request = "GET /api/v1/large HTTP/1.1\r\nHost: x\r\n\r\n";
    // One request at a time, each once the previous one has been answered; 200 would be 50 MiB of answers.
    std::size_t sent = 0;
    for (; sent < 200; ++sent) {
        raw->send(request);
        if (!waitUntil([&] { return handled == sent + 1; }, 200ms)) break;
    }
    ASSERT_LT(sent, 200u) << "every request was read although no answer was taken";
    EXPECT_EQ(handled, sent);
    const std::size_t waiting = sent + 1;  // the last one waits unread

    // Once the client takes its answers, the waiting request is read and every answer comes, whole.
    raw->setReading(true);
    for (std::size_t i = 0; i < waiting; ++i) {
        SCOPED_TRACE(i);
        const auto answer = raw->answer(kCutOff);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body.size(), large.size());
    }
    EXPECT_EQ(handled, waiting);
    raw->send(kVersion);
    const auto answer = raw->answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"version":"0.1.0"})");
}

TEST_F(ConnectionGuardTest, KeepsAConnectionForSeveralRequestsAndHoldsForFaults) {
    auto raw = client();
    for (int i = 0; i < 3; ++i) {
        raw->send(kVersion);
        const auto answer = raw->answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"version":"0.1.0"})");
    }
    EXPECT_FALSE(raw->closed());

    // A fault whose body pauses longer than the idle limit is played to its end.
    server_.injectFault("/api/v1/probe", Fault::trickle({{0ms, "{\"a\":"}, {700ms, "1}"}}));
    raw->send("GET /api/v1/probe HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto answer = raw->answer(kCutOff);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"a":1})");
}

TEST_F(ConnectionGuardTest, LogIsBoundedAndKeepsNoBodies) {
    std::vector<QByteArray> seen;
    server_.setRequestObserver([&seen](const Request& request) { seen.push_back(request.body); });
    auto raw = client();
    const std::size_t total = DevServer::kLogLength + 10;
    for (std::size_t i = 0; i < total; ++i) {
        const QByteArray body = "{\"n\":" + QByteArray::number(static_cast<qulonglong>(i)) + "}";
        raw->send("POST /api/v1/version HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
        ASSERT_TRUE(raw->answer());
    }
    ASSERT_EQ(server_.requests().size(), DevServer::kLogLength);
    for (const auto& request : server_.requests()) EXPECT_TRUE(request.body.isEmpty());
    ASSERT_EQ(seen.size(), total);
    EXPECT_EQ(seen.back(), "{\"n\":" + QByteArray::number(static_cast<qulonglong>(total - 1)) + "}");
}

class ConnectionLimitTest : public ConnectionGuardTest {
protected:
    static DevServer::Limits limits() {
        DevServer::Limits limits = shortLimits();
        limits.maxConnections = 3;
        return limits;
    }
    ConnectionLimitTest() : ConnectionGuardTest(limits()) {}
};

TEST_F(ConnectionLimitTest, FurtherClientsWaitUntilAConnectionEnds) {
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(client());
    EXPECT_EQ(server_.openConnections(), 3);

    RawClient late(server_.port(), server_.certificate());
    EXPECT_FALSE(late.waitEncrypted(200ms));
    // The silent ones are cut at the idle limit; then the late client is served.
    ASSERT_TRUE(late.waitEncrypted(kCutOff));
    late.send(kVersion);
    const auto answer = late.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    for (const auto& raw : silent) EXPECT_TRUE(raw->waitClosed(kCutOff));
}

// Clients that hold connections without ever finishing a request: each sends its head a byte at a time and
// comes back when cut off, as a flood of slow requests does.
class Tricklers {
public:
    Tricklers(const DevServer& server, int count) : server_(server) {
        for (int i = 0; i < count; ++i) clients_.push_back(connect());
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }

private:
    static inline const QByteArray kHead = "GET /api/v1/version HTTP/1.1\r\nX-Slow: " + QByteArray(4096, 'a');

    struct Client {
        std::unique_ptr<RawClient> raw;
        qsizetype sent = 0;
    };

    Client connect() { return {std::make_unique<RawClient>(server_.port(), server_.certificate()), 0}; }
    void tick() {
        for (Client& client : clients_) {
            if (client.raw->closed()) {
                client = connect();
            } else if (client.raw->socket().isEncrypted() && client.sent < kHead.size()) {
                client.raw->send(kHead.mid(client.sent++, 1));
            }
        }
    }

    const DevServer& server_;
    std::vector<Client> clients_;
    QTimer timer_;
};

class CrowdedServerTest : public ConnectionGuardTest {
protected:
    static DevServer::Limits limits() {
        DevServer::Limits limits;
        // Without a crowd a head may take a minute.
        limits.connection.headTimeout = 60s;
        limits.connection.idleTimeout = 60s;
        limits.connection.requestTimeout = 60s;
        limits.connection.crowdedHeadTimeout = 300ms;
        limits.connection.crowdedIdleTimeout = 300ms;
        limits.maxConnections = 8;
        limits.crowdedConnections = 6;
        return limits;
    }
    CrowdedServerTest() : ConnectionGuardTest(limits()) {}
};

// Slow clients that take every connection, and come back whenever one is cut, leave honest requests to a
// crowded server waiting no longer than the crowded head limit and the queue ahead of them; without it they
// would wait for the minute a head may otherwise take.
TEST_F(CrowdedServerTest, HonestRequestsAreServedWhileSlowClientsHoldTheConnections) {
    Tricklers slow(server_, server_.limits().maxConnections + 2);
    ASSERT_TRUE(waitUntil([&] { return server_.openConnections() >= server_.limits().maxConnections; }, 20s));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawClient honest(server_.port(), server_.certificate());
        ASSERT_TRUE(honest.waitEncrypted(20s));
        honest.send(kVersion);
        const auto answer = honest.answer(20s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, R"({"version":"0.1.0"})");
    }
}

// A quiet server keeps its patience: the shorter waits are for a crowd only.
TEST_F(CrowdedServerTest, WithoutACrowdASlowHeadIsNotCut) {
    auto raw = client();
    raw->send("GET /api/v1/version HTTP/1.1\r\n");
    EXPECT_FALSE(raw->waitClosed(1500ms));
    raw->send("Host: x\r\n\r\n");
    const auto answer = raw->answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

}  // namespace
}  // namespace tavik::devserver
