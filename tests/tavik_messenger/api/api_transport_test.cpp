/*
 * Drives ApiTransport over TLS connections to local servers and checks what it sends, how it reads
 * answers and which error type a failure ends in. Many tests inject a Fault for a path, run a
 * request and compare the kind, status and text that outcomeOf() makes of the result. Requests are
 * observed in three places: the server's log for counts and headers, seen_ for whole bodies, and
 * RawCaptureServer for header fields exactly as they arrived. The upload tests add a signed-in
 * transport and rebuild the sequence of chunks from seen_. The trusted certificate is set through
 * a static function, so it is not tied to one transport.
 */
#include "tavik_messenger/api/api_transport.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/test_certificate.h"
#include "devserver_fixture.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/api/server_identity.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using devserver::Fault;
using test::DevServerTest;
using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

// The server's log keeps no bodies; these tests see every request whole through its observer.
class ApiTransportTest : public DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        // Copies each request, so its body stays readable after the exchange. Clearing the
        // server's log does not empty seen_; a test that reads seen_ from the front has to clear
        // both.
        server_.setRequestObserver([this](const devserver::Request& request) { seen_.push_back(request); });
    }

    std::vector<devserver::Request> seen_;
};

// Lets the time-out cases finish quickly. The 1500 ms pauses used against these limits are five
// times as long, which leaves room for a slow machine. The body size limit keeps its default.
ApiTransport::Limits shortLimits() {
    ApiTransport::Limits limits;
    limits.headTimeout = 300ms;
    limits.idleTimeout = 300ms;
    return limits;
}

std::string bodyOf(const devserver::Request& request) {
    return request.body.toStdString();
}

TEST_F(ApiTransportTest, FailuresEndInTheirOwnErrorType) {
    // Status and text are compared only when the kind is "api"; in the other rows 0 and "" are
    // fillers.
    struct Case {
        const char* name;
        Fault fault;
        std::string kind;
        int status;
        std::string text;
    };
    // A 2xx answer must be a JSON object: text that is not valid UTF-8 or JSON, or no body at all,
    // is a "format" failure, while another JSON value is a "type" failure. Any other status is an
    // "api" failure whose text is the body's "error" if that is a string, even an empty one. In
    // all other cases, such as {"error":5} or a body that cannot be parsed, the text is
    // "request_failed" and the status survives.
    const Case cases[] = {
        {"no head in time", Fault::silence(), "timeout", 0, ""},
        {"head, then no first chunk in time", Fault::trickle({{1500ms, "{}"}}), "timeout", 0, ""},
        {"a pause between chunks", Fault::trickle({{0ms, "{\"a\":"}, {1500ms, "1}"}}), "timeout", 0, ""},
        {"2xx that is not JSON", Fault::reply(200, "<html>hello</html>"), "format", 0, ""},
        {"2xx that is not UTF-8", Fault::reply(200, "{\"a\":\"\xff\"}"), "format", 0, ""},
        {"2xx without a body", Fault::reply(204, ""), "format", 0, ""},
        {"2xx with a JSON array", Fault::reply(200, "[1,2]"), "type", 0, ""},
        {"2xx with a JSON string", Fault::reply(201, "\"ok\""), "type", 0, ""},
        {"redirect not followed", Fault::redirect(302, "/api/v1/version"), "api", 302, "request_failed"},
        {"error code that is a number", Fault::reply(400, R"({"error":5})"), "api", 400, "request_failed"},
        {"empty error code", Fault::reply(409, R"({"error":""})"), "api", 409, ""},
        {"error code", Fault::reply(429, R"({"error":"too_many_attempts","retry":3})"), "api", 429,
         "too_many_attempts"},
        {"error without a code", Fault::reply(400, R"({"message":"no"})"), "api", 400, "request_failed"},
        {"error with a JSON array", Fault::reply(400, R"(["error"])"), "api", 400, "request_failed"},
        {"error that is not JSON", Fault::reply(500, "Internal Server Error"), "api", 500, "request_failed"},
        {"error that is not UTF-8", Fault::reply(500, "{\"error\":\"\xc3\"}"), "api", 500, "request_failed"},
        {"401 with a code", Fault::reply(401, R"({"error":"unauthorized"})"), "api", 401, "unauthorized"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.injectFault("/api/v1/probe", c.fault);
        // Empties the log so that the count at the end of the loop covers this case alone.
        server_.clearRequests();
        auto api = transport("", shortLimits());
        const auto outcome = outcomeOf(api->request("GET", "/api/v1/probe"));
        EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
        if (c.kind == "api") {
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.text, c.text);
        }
        // Nothing is retried and no redirect is followed.
        EXPECT_EQ(server_.requests().size(), 1u);
    }
}

TEST_F(ApiTransportTest, RealRefusalsOfTheServerBecomeApiExceptions) {
    auto api = transport();
    // No fault is injected here: the answers come from the server's own routing and session check.
    auto outcome = outcomeOf(api->request("GET", "/api/v1/nothing-here"));
    EXPECT_EQ(outcome.kind, "api");
    EXPECT_EQ(outcome.status, 404);
    EXPECT_EQ(outcome.text, "not_found");

    // The transport was made without a token, hence the 401.
    outcome = outcomeOf(api->me());
    EXPECT_EQ(outcome.kind, "api");
    EXPECT_EQ(outcome.status, 401);
    EXPECT_EQ(outcome.text, "unauthorized");
}

TEST_F(ApiTransportTest, ExceptionTextNamesStatusAndCode) {
    server_.injectFault("/api/v1/probe", Fault::reply(403, R"({"error":"blocked"})"));
    auto api = transport();
    try {
        runTask(api->request("GET", "/api/v1/probe"));
        FAIL() << "no failure";
    } catch (const ApiException& e) {
        EXPECT_STREQ(e.what(), "API 403: blocked");
    }
}

// A body that keeps coming is read however long it takes in total, as long as no single pause is too long:
// neither the head limit nor the idle limit is a limit on the whole request.
TEST_F(ApiTransportTest, SlowButSteadyBodyIsReadToTheEnd) {
    std::vector<Fault::Piece> pieces;
    // The text has 37 characters, so cutting it by four gives ten pieces, the last one holding
    // only the closing brace.
    const std::string text = R"({"items":[1,2,3,4,5,6,7],"done":true})";
    // Ten pieces 150 ms apart: each gap well inside the limit even on a loaded machine, the whole well beyond
    // it.
    for (std::size_t i = 0; i < text.size(); i += 4)
        pieces.push_back({150ms, QByteArray::fromStdString(text.substr(i, 4))});
    server_.injectFault("/api/v1/probe", Fault::trickle(pieces));
    ApiTransport::Limits limits;
    limits.headTimeout = 500ms;
    limits.idleTimeout = 500ms;
    auto api = transport("", limits);

    QElapsedTimer clock;
    clock.start();
    const bj::object answer = runTask(api->request("GET", "/api/v1/probe"));
    // The pieces take about 1500 ms, so even the head limit and the idle limit added together
    // would have run out.
    EXPECT_GT(clock.elapsed(), 2 * 500);  // beyond either limit in total
    EXPECT_EQ(json::compact(answer), text);
}

TEST_F(ApiTransportTest, BodySizeLimitIsInclusive) {
    ApiTransport::Limits small = shortLimits();
    small.maxBody = 64;
    struct Case {
        const char* name;
        Fault fault;
        // Carried by each case, because the last two rows test the default limit of 12 * 1024 *
        // 1024 = 12,582,912 bytes.
        ApiTransport::Limits limits;
        std::string kind;
    };
    // In the chunked case no piece is over 64 bytes, but 40 + 20 + 7 = 67 is, so the limit has to
    // count the running total. Leading blanks are valid JSON, which leaves size as the only reason
    // to refuse it. The size also goes before the status: the oversized 500 ends as "format", not
    // as "api".
    const Case cases[] = {
        {"exactly the limit", Fault::jsonOfSize(64), small, "ok"},
        {"one byte over", Fault::jsonOfSize(65), small, "format"},
        {"over the limit across chunks",
         Fault::trickle({{0ms, QByteArray(40, ' ')}, {50ms, QByteArray(20, ' ')}, {50ms, "{\"a\":1}"}}),
         small, "format"},
        {"an error answer over the limit", Fault::reply(500, QByteArray(65, ' ')), small, "format"},
        {"exactly 12 MiB", Fault::jsonOfSize(12'582'912), ApiTransport::Limits(), "ok"},
        {"12 MiB and one byte", Fault::jsonOfSize(12'582'913), ApiTransport::Limits(), "format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.injectFault("/api/v1/probe", c.fault);
        auto api = transport("", c.limits);
        const auto outcome = outcomeOf(api->request("GET", "/api/v1/probe"));
        EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
        if (c.kind == "format") {
            // Bad JSON has the kind "format" too; only the text shows that the size was the
            // reason.
            EXPECT_EQ(outcome.text, "Response too large");
        }
    }
}

// Pages of records are read as they arrive: a record far over the size limit, in pieces, comes refused while
// the page fits; what is kept whole still counts; failures end as for any request.
TEST_F(ApiTransportTest, PagesKeepOnlyWhatTheyHoldWithinTheSizeLimit) {
    ApiTransport::Limits small = shortLimits();
    small.maxBody = 4096;
    // The head stops inside the string of the record's "body" and the tail starts with its closing
    // quote, so whatever is put between them becomes the message text.
    const QByteArray head = R"({"messages":[{"id":"m1","sequence":1,"content":{"body":")";
    const QByteArray tail = R"("},"created_at":"t"}],"has_more":false})";
    struct Case {
        const char* name;
        Fault fault;
        std::string kind;
        std::string text;
    };
    // In the first case 600,000 bytes of text pass a limit of 4096, because the record is dropped
    // while it streams in and comes back without its content, marked as refused. In the second,
    // 5000 bytes are not enough to have the record dropped, so they count and the page fails. In
    // the third, \q is an escape JSON does not know, so parsing fails within the record.
    const Case cases[] = {
        {"a record far over the limit",
         Fault::trickle({{0ms, head}, {20ms, QByteArray(300'000, 'x')}, {20ms, QByteArray(300'000, 'x')}, {20ms, tail}}),
         "ok", R"({"messages":[{"id":"m1","sequence":1,"created_at":"t","refused":"too_large"}],"has_more":false})"},
        {"a record kept whole over the limit", Fault::reply(200, head + QByteArray(5000, 'x') + tail), "format",
         "Response too large"},
        {"text that is no JSON", Fault::trickle({{0ms, head}, {20ms, R"(\q)"}, {20ms, tail}}), "format", ""},
        {"an error answer", Fault::reply(403, R"({"error":"forbidden"})"), "api", "forbidden"},
        {"no answer in time", Fault::silence(), "timeout", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.injectFault("/api/v1/history", c.fault);
        auto api = transport("", small);
        bj::object page;
        // Stays null on success, which outcomeOf() reports as "ok". The call is caught here, not
        // handed over as a task, because the page itself is needed for the comparison.
        std::exception_ptr failure;
        try {
            page = runTask(api->requestPage("/api/v1/history?peer_id=bob"));
        } catch (...) {
            failure = std::current_exception();
        }
        const auto outcome = outcomeOf(failure);
        EXPECT_EQ(outcome.kind, c.kind) << outcome.text;
        if (c.kind == "ok") {
            // An empty expected text in a failing row means that the text is not compared.
            EXPECT_EQ(json::compact(page), c.text);
        } else if (!c.text.empty()) {
            EXPECT_EQ(outcome.text, c.text);
        }
    }
}

TEST_F(ApiTransportTest, UnreachableOrUntrustedServerIsAConnectionError) {
    // Listening and closing again yields a port that was free a moment ago, so nobody should
    // answer on it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const auto port = closed.serverPort();
    closed.close();
    ApiTransport refused("https://127.0.0.1:" + std::to_string(port), "");
    EXPECT_EQ(outcomeOf(refused.request("GET", "/api/v1/version")).kind, "connection");

    // Without the test setting only the system's roots count, and the local certificate is not among them.
    ApiTransport::setTestTrustedCertificate(QSslCertificate());
    auto untrusting = transport();
    EXPECT_EQ(outcomeOf(untrusting->request("GET", "/api/v1/version")).kind, "connection");
    // The handshake fails before any HTTP is sent, so neither path nor token reaches a server that
    // is not trusted.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ApiTransportTest, ClosedTransportFailsRunningAndLaterRequests) {
    server_.injectFault("/api/v1/probe", Fault::silence());
    auto api = transport();  // production limits: a time-out would take 20 s
    // A QCoro task starts running when it is created, so the request is already waiting for its
    // answer when the timer, driven by the event loop, closes the transport.
    auto running = api->request("GET", "/api/v1/probe");
    QTimer::singleShot(100ms, [&api] { api->close(); });
    EXPECT_EQ(outcomeOf(std::move(running)).kind, "connection");

    EXPECT_TRUE(api->isClosed());
    // Closing is final: even a path the server would answer fails afterwards.
    EXPECT_EQ(outcomeOf(api->request("GET", "/api/v1/version")).kind, "connection");
}

TEST_F(ApiTransportTest, DestroyingTheTransportEndsItsRequests) {
    server_.injectFault("/api/v1/probe", Fault::silence());
    auto api = transport();
    // The task is held apart from the transport and outlives it. After reset() it must still
    // finish, with an error, without hanging or touching the destroyed object.
    auto running = api->request("GET", "/api/v1/probe");
    QTimer::singleShot(100ms, [&api] { api.reset(); });
    EXPECT_EQ(outcomeOf(std::move(running)).kind, "connection");
}

TEST_F(ApiTransportTest, SendsOnlyTheHeadersItOwes) {
    struct Case {
        const char* name;
        std::string token;
        std::string method;
        std::optional<bj::value> body;
        // An empty optional means that the header must be absent, which is not the same as present
        // with an empty value.
        std::optional<QByteArray> authorization;
        std::optional<QByteArray> contentType;
        std::string sentBody;
    };
    // The last row also pins how a body is written: keys keep their insertion order (b before a),
    // é travels as its two UTF-8 bytes, the slash is not escaped, and the newline becomes \n.
    const Case cases[] = {
        {"no token, no body", "", "GET", std::nullopt, std::nullopt, std::nullopt, ""},
        {"token, no body", "t0k3n", "POST", std::nullopt, "Bearer t0k3n", std::nullopt, ""},
        {"token and body", "t0k3n", "POST", bj::value{{"b", 1}, {"a", "\xc3\xa9/\n"}}, "Bearer t0k3n",
         "application/json", "{\"b\":1,\"a\":\"\xc3\xa9/\\n\"}"},
    };
    server_.injectFault("/api/v1/probe", Fault::reply(200, "{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = transport(c.token);
        // The query is already encoded and must arrive as it is. Encoding it again would turn %2B
        // into %252B.
        runTask(api->request(c.method, "/api/v1/probe?q=a%2Bb", c.body));
        const auto seen = server_.lastRequest();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method.toStdString(), c.method);
        EXPECT_EQ(seen->query, "q=a%2Bb");
        EXPECT_EQ(seen->header("Authorization"), c.authorization);
        EXPECT_EQ(seen->header("Content-Type"), c.contentType);
        EXPECT_EQ(bodyOf(seen_.back()), c.sentBody);
    }
}

// A TLS server that keeps the raw head of each request and answers "{}" with "Connection: close", so that a
// test sees every header field that arrived, Qt's own additions and duplicates included.
class RawCaptureServer {
public:
    // The certificate and key are in place and the signal is connected before listening starts, so
    // no connection can arrive too early. The system picks the port, which origin() then reports.
    // Throws StateError if listening fails.
    RawCaptureServer() : identity_(devserver::makeTestCertificate()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(identity_.certificate);
        tls.setPrivateKey(identity_.key);
        server_.setSslConfiguration(tls);
        // A TLS server announces a connection once its handshake is done.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
        if (!server_.listen(QHostAddress::LocalHost)) throw StateError("Cannot listen");
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(server_.serverPort()); }
    const QSslCertificate& certificate() const { return identity_.certificate; }
    // Heads in arrival order, each without its final empty line.
    const std::vector<QByteArray>& heads() const { return heads_; }

private:
    void accept() {
        // Takes every waiting connection, since one signal may stand for several.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // Deletion is deferred, because the socket may still be inside one of its own signal
            // handlers when it disconnects.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            // Bytes may have arrived before readyRead was connected. Without this call such a
            // request could wait for a signal that has already passed.
            if (socket->bytesAvailable() > 0) read(socket);
        }
    }

    void read(QTcpSocket* socket) {
        // A request can come in several reads, so its bytes are gathered per socket until head and
        // body are complete.
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = pending.left(end);
        qsizetype length = 0;
        // Splitting at \n leaves a \r at the end of each line; trimmed() removes it from the
        // number. "content-length:" has 15 characters, hence mid(15). Without the field the length
        // stays 0 and the head alone is enough.
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the empty line after the head. The answer closes the connection, so it must
        // wait for the whole body; otherwise the client could be cut off while still sending.
        if (pending.size() < end + 4 + length) return;
        heads_.push_back(head);
        // This ends the reference "pending", which must not be used from here on. The head was
        // taken as a value of its own and stays valid.
        pending_.erase(socket);
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}");
        // Qt sends what is still waiting to be written before it closes, so the answer is not
        // lost.
        socket->disconnectFromHost();
    }

    devserver::TestCertificate identity_;
    QSslServer server_;
    // Holds the bytes of requests that are not complete yet, by connection.
    std::map<QTcpSocket*, QByteArray> pending_;
    std::vector<QByteArray> heads_;
};

// The lower-case names of a raw head's header fields, sorted, duplicates kept.
std::vector<std::string> headerNames(const QByteArray& head) {
    std::vector<std::string> names;
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request line. The final empty line is already cut off, so each
    // remaining line is a header field.
    for (qsizetype i = 1; i < lines.size(); ++i)
        names.push_back(lines[i].left(lines[i].indexOf(':')).toLower().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// Qt adds Host and Connection itself and insists on the three fixed fields; beyond them only Authorization
// (with a token) and Content-Type and Content-Length (with a body) may travel.
TEST(ApiTransportHeadersTest, SendsExactlyTheNamedHeaderFields) {
    RawCaptureServer server;
    // This test has no fixture to arrange trust, so it sets the certificate itself and withdraws
    // it at the end.
    ApiTransport::setTestTrustedCertificate(server.certificate());
    struct Case {
        const char* name;
        std::string token;
        std::optional<bj::value> body;
        std::vector<std::string> names;
    };
    const std::vector<std::string> always = {"accept-encoding", "accept-language", "connection", "host",
                                             "user-agent"};
    // Sorted after merging, because headerNames() returns its names sorted and the comparison
    // depends on order.
    auto with = [&always](std::vector<std::string> extra) {
        extra.insert(extra.end(), always.begin(), always.end());
        std::sort(extra.begin(), extra.end());
        return extra;
    };
    const Case cases[] = {
        {"no token, no body", "", std::nullopt, with({})},
        {"token, no body", "t0k3n", std::nullopt, with({"authorization"})},
        {"token and body", "t0k3n", bj::value{{"a", 1}},
         with({"authorization", "content-length", "content-type"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport for each case, since the token is fixed at construction.
        ApiTransport api(server.origin(), c.token);
        runTask(api.request("POST", "/api/v1/probe", c.body));
        ASSERT_FALSE(server.heads().empty());
        const QByteArray& head = server.heads().back();
        EXPECT_EQ(headerNames(head), c.names) << head.toStdString();
        // The fixed values: nothing of the system's locale, and no compression.
        EXPECT_TRUE(head.contains("\r\nAccept-Encoding: identity\r\n")) << head.toStdString();
        // Both line ends belong to the pattern, so the value has to match in full: "*;q=0.5" would
        // not pass.
        EXPECT_TRUE(head.contains("\r\nAccept-Language: *\r\n")) << head.toStdString();
        EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/5.0\r\n")) << head.toStdString();
    }
    // The setting is static and would otherwise carry over into later tests.
    ApiTransport::setTestTrustedCertificate(QSslCertificate());
}

// An answer packed with a content coding reaches the reader as it came, never unpacked behind its back: the
// size limit then counts the bytes on the wire, and packed bytes are no JSON.
TEST_F(ApiTransportTest, PackedAnswersAreNotUnpacked) {
    // Unpacked, this is a valid JSON object well under the default size limit, so a transport that
    // unpacked it would succeed and the test would notice.
    const QByteArray json = "{\"pad\":\"" + QByteArray(64 * 1024, 'x') + "\"}";
    // qCompress puts a four-byte length in front of its data, which is not part of the stream;
    // mid(4) drops it.
    Fault packed = Fault::reply(200, qCompress(json).mid(4));  // a zlib stream, as "deflate" names it
    packed.headers.emplace_back("Content-Encoding", "deflate");
    server_.injectFault("/api/v1/probe", packed);
    const auto outcome = outcomeOf(transport()->request("GET", "/api/v1/probe"));
    EXPECT_EQ(outcome.kind, "format");
    // Rules out the size as the reason, which leaves the packed bytes failing as JSON.
    EXPECT_NE(outcome.text, "Response too large");
}

TEST_F(ApiTransportTest, KeepsNoCookies) {
    Fault setsCookie = Fault::reply(200, "{}");
    // With the path "/" the cookie would apply to the second request as well, so its absence there
    // shows that it was not stored.
    setsCookie.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    server_.injectFault("/api/v1/probe", setsCookie);
    auto api = transport();
    runTask(api->request("GET", "/api/v1/probe"));
    runTask(api->request("GET", "/api/v1/probe"));
    ASSERT_EQ(server_.requests().size(), 2u);
    EXPECT_FALSE(server_.requests().back().header("Cookie"));
}

TEST_F(ApiTransportTest, TypedCallsSendTheirRequests) {
    struct Case {
        const char* name;
        // Each call only passes on the task of the transport it is given, so one signed transport
        // can serve all rows.
        std::function<QCoro::Task<bj::object>(ApiTransport&)> call;
        const char* method;
        const char* path;
        std::string body;
    };
    // The login rows show what is changed and what is not: blanks, tab and newline around the user
    // name are cut off, while the password keeps its spaces. The last argument chooses between
    // register and login, and "login_kind" is sent only when a kind is given.
    const Case cases[] = {
        {"me", [](ApiTransport& t) { return t.me(); }, "GET", "/api/v1/me", ""},
        {"logout", [](ApiTransport& t) { return t.logout(); }, "POST", "/api/v1/auth/logout", ""},
        {"login",
         [](ApiTransport& t) { return t.authenticate(" \t alice\n", "  pass word ", std::nullopt, false); },
         "POST", "/api/v1/auth/login", R"({"username":"alice","password":"  pass word "})"},
        {"register by e-mail",
         [](ApiTransport& t) { return t.authenticate("a@example.org ", "", "email", true); }, "POST",
         "/api/v1/auth/register", R"({"username":"a@example.org","password":"","login_kind":"email"})"},
        {"publish key", [](ApiTransport& t) { return t.publishKey("04ab"); }, "POST", "/api/v1/keys",
         R"({"public_key":"04ab"})"},
        {"rotate key", [](ApiTransport& t) { return t.rotateKey("04aa", "04bb", "secret words"); }, "POST",
         "/api/v1/keys/rotate", R"({"previous_key":"04aa","public_key":"04bb","password":"secret words"})"},
        {"cancel rotation", [](ApiTransport& t) { return t.cancelKeyRotation("04aa", "04bb"); }, "POST",
         "/api/v1/keys/rotation/cancel", R"({"previous_key":"04aa","public_key":"04bb"})"},
    };
    auto api = transport("t0k3n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.injectFault(c.path, Fault::reply(200, R"({"seen":true})"));
        const bj::object answer = runTask(c.call(*api));
        EXPECT_EQ(json::compact(answer), R"({"seen":true})");
        const auto seen = server_.lastRequest();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->method, c.method);
        EXPECT_EQ(seen->path.toStdString(), c.path);
        EXPECT_EQ(bodyOf(seen_.back()), c.body);
        // The content type goes with the body and not with the method: logout is a POST without
        // either.
        EXPECT_EQ(seen->header("Content-Type").has_value(), !c.body.empty());
    }
}

TEST_F(ApiTransportTest, PublicKeyEncodesTheUserIdAsAQueryComponent) {
    server_.injectFault("/api/v1/keys", Fault::reply(200, "{}"));
    auto api = transport();
    // Has the characters that would break a query if sent raw: & would start another parameter, +
    // can be read as a blank, and é has to be encoded byte by byte as %C3%A9.
    const std::string userId = "a+b&c=d e/\xc3\xa9";
    runTask(api->publicKey(userId));
    const auto seen = server_.lastRequest();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "GET");
    EXPECT_EQ(seen->query, "user_id=a%2Bb%26c%3Dd%20e%2F%C3%A9");
    // Decoding on the server must give back the exact id, not merely something close to it.
    EXPECT_EQ(seen->queryValue("user_id"), QString::fromStdString(userId));
}

TEST_F(ApiTransportTest, RefusesPathsOutsideTheApiAndTokensThatForgeHeaders) {
    auto api = transport();
    // A path starting with two slashes names another host when it is resolved against the origin.
    // The others lie outside /api/v1/, lack the leading slash, or carry a fragment.
    for (const char* path : {"//evil.example/api/v1/me", "/other", "api/v1/me", "/api/v1/me#x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(outcomeOf(api->request("GET", path)).kind, "argument");
    }
    EXPECT_TRUE(server_.requests().empty());
    // A line break in the token would end the Authorization field and start a new one, so the
    // constructor throws before any request can be made.
    EXPECT_THROW(ApiTransport(origin_, "abc\r\nX-Forged: 1"), ArgumentError);
    // A plain http origin is refused, even on the local machine.
    EXPECT_THROW(ApiTransport("http://127.0.0.1:1", ""), ArgumentError);
}

TEST_F(ApiTransportTest, OriginAndIdentity) {
    // Surrounding blanks and the final slash are dropped and the scheme is lower-cased, so
    // different spellings of a server give one origin.
    ApiTransport local("  HTTPS://127.0.0.1:" + std::to_string(server_.port()) + "/ ", "tok");
    EXPECT_EQ(local.origin(), origin_);
    EXPECT_EQ(local.baseUri().port(), server_.port());
    EXPECT_EQ(local.identityOrigin(), origin_);
    EXPECT_EQ(local.token(), "tok");
    EXPECT_FALSE(local.syncMetadata());
    local.setSyncMetadata(true);
    EXPECT_TRUE(local.syncMetadata());

    // With the alias the two origins part: requests go to the default API address, while the
    // identity stays tied to the alias.
    ApiTransport alias(server_identity::defaultServerAlias(), "");
    EXPECT_EQ(alias.origin(), client_adapters::defaultApiUrl());
    EXPECT_EQ(alias.identityOrigin(), server_identity::defaultServerAlias());
}

TEST_F(ApiTransportTest, RegistrationSignInAndSignOutRoundTrip) {
    auto anonymous = transport();
    const bj::object registered =
        runTask(anonymous->authenticate("  alice ", "correct horse battery", std::nullopt, true));
    EXPECT_FALSE(registered.at("verification_required").as_bool());
    EXPECT_TRUE(json::isInteger(registered.at("expires_at")));

    // The token is fixed per transport, so the new session needs a transport of its own.
    auto session = transport(std::string(registered.at("token").as_string()));
    bj::object me = runTask(session->me());
    EXPECT_EQ(me.at("kind"), "user");
    EXPECT_EQ(me.at("id"), "alice");

    auto wrong = outcomeOf(anonymous->authenticate("alice", "correct horse battery!", std::nullopt, false));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.text, "invalid_credentials");
    const bj::object again =
        runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, false));
    // Signing in opens a second session with its own token and does not hand out the first again.
    EXPECT_NE(again.at("token"), registered.at("token"));

    // Ends only the session whose token this transport carries; the checks below try both.
    runTask(session->logout());
    const auto afterLogout = outcomeOf(session->me());
    EXPECT_EQ(afterLogout.status, 401);
    // The other session lives on.
    auto second = transport(std::string(again.at("token").as_string()));
    EXPECT_EQ(runTask(second->me()).at("id"), "alice");
}

class UploadTest : public ApiTransportTest {
protected:
    // Builds an upload whose size and hash fit its data. Without a kind the field is set to null,
    // not left out, so that a test can check what becomes of a null.
    static bj::object uploadOf(std::size_t size, std::optional<std::string> kind) {
        Bytes data(size);
        // The values run 3, 10, 17 and so on, wrapping at 256. As 7 is odd, each run of 256 bytes
        // holds every byte value once.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // The hash covers the raw bytes, not their base64 text.
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(data.data(), static_cast<qsizetype>(data.size())), QCryptographicHash::Sha256);
        bj::object upload;
        upload["id"] = "0123456789abcdef0123456789abcdef";
        upload["chat_id"] = "";
        if (kind)
            upload["kind"] = *kind;
        else
            upload["kind"] = nullptr;
        upload["size"] = static_cast<std::int64_t>(size);
        upload["sha256"] = digest.toHex().toStdString();
        upload["data"] = base64::encode(data);
        return upload;
    }

    // The chunk requests of the log: index and decoded size of each.
    std::vector<std::pair<std::int64_t, std::size_t>> chunks() const {
        std::vector<std::pair<std::int64_t, std::size_t>> out;
        for (const auto& r : seen_) {
            // Other requests, such as the announcement and the completion, are skipped, so the
            // result holds the chunks alone, in order of arrival.
            if (r.path != "/api/v1/attachments/chunk") continue;
            const auto body = json::parseObject(bodyOf(r));
            out.emplace_back(body.at("index").as_int64(), base64::decode(body.at("data").as_string()).size());
        }
        return out;
    }
};

TEST_F(UploadTest, SlicesDataAndCompletes) {
    using Chunks = std::vector<std::pair<std::int64_t, std::size_t>>;
    struct Case {
        std::size_t size;
        Chunks chunks;
    };
    // A chunk holds at most 49,152 bytes. Exactly that much makes one chunk with no empty one
    // after it, one byte more makes a second chunk of size 1, and 3 * 49,152 + 10 makes three full
    // chunks and one of 10.
    const Case cases[] = {
        {1, {{0, 1}}},
        {49'152, {{0, 49'152}}},
        {49'153, {{0, 49'152}, {1, 1}}},
        {3 * 49'152 + 10, {{0, 49'152}, {1, 49'152}, {2, 49'152}, {3, 10}}},
    };
    auto api = signedIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // All cases use the same attachment id. If the server still held the previous one, the
        // upload would end after its first request.
        server_.state().attachments.clear();
        server_.clearRequests();
        seen_.clear();
        const bj::object upload = uploadOf(c.size, "file");
        runTask(api->uploadAttachment(upload));

        EXPECT_EQ(chunks(), c.chunks);
        const auto& log = server_.requests();
        // The two extra requests are the announcement before the chunks and the completion after
        // them.
        ASSERT_EQ(log.size(), c.chunks.size() + 2);
        EXPECT_EQ(log.front().path, "/api/v1/attachments");
        // The announcement carries size and hash but not the data, and its field order is fixed by
        // this comparison.
        EXPECT_EQ(bodyOf(seen_.front()),
                  "{\"id\":\"0123456789abcdef0123456789abcdef\",\"chat_id\":\"\",\"size\":" +
                      std::to_string(c.size) + ",\"sha256\":\"" +
                      std::string(upload.at("sha256").as_string()) + "\",\"kind\":\"file\"}");
        EXPECT_EQ(log.back().path, "/api/v1/attachments/complete");
        EXPECT_EQ(bodyOf(seen_.back()), R"({"id":"0123456789abcdef0123456789abcdef"})");
        // The server put the slices back together into the announced bytes.
        EXPECT_TRUE(server_.state().attachments.at("0123456789abcdef0123456789abcdef").complete);
    }
}

TEST_F(UploadTest, HeldAttachmentTakesOneRequest) {
    auto api = signedIn();
    const bj::object upload = uploadOf(1000, std::nullopt);
    runTask(api->uploadAttachment(upload));
    server_.clearRequests();
    seen_.clear();

    runTask(api->uploadAttachment(upload));
    // The first upload completed, so the server's answer to the announcement is enough to stop:
    // neither chunks nor a completion follow.
    ASSERT_EQ(server_.requests().size(), 1u);
    // A null kind is left out.
    EXPECT_EQ(bodyOf(seen_.front()).find("kind"), std::string::npos);
}

TEST_F(UploadTest, FailedChunkStopsTheUpload) {
    auto api = signedIn();
    server_.clearRequests();
    server_.injectFault("/api/v1/attachments/chunk", Fault::reply(503, R"({"error":"busy"})"));
    // Two chunks' worth of data, so that a second chunk would show up in the count if the upload
    // went on after the failure.
    const auto outcome = outcomeOf(api->uploadAttachment(uploadOf(2 * 49'152, "file")));
    EXPECT_EQ(outcome.status, 503);
    EXPECT_EQ(outcome.text, "busy");
    ASSERT_EQ(server_.requests().size(), 2u);  // announcement and the first chunk, no completion
    EXPECT_EQ(server_.requests().back().path, "/api/v1/attachments/chunk");
}

TEST_F(UploadTest, RefusesUnreadableUploadsBeforeSending) {
    auto api = signedIn();
    server_.clearRequests();
    bj::object noId = uploadOf(10, "file");
    // A numeric id is a wrong type, while the text below has the right type but cannot be decoded,
    // hence the two different kinds.
    noId["id"] = 5;
    bj::object badData = uploadOf(10, "file");
    badData["data"] = "not base64!";
    EXPECT_EQ(outcomeOf(api->uploadAttachment(noId)).kind, "type");
    EXPECT_EQ(outcomeOf(api->uploadAttachment(badData)).kind, "format");
    // The data is decoded before the announcement goes out, so a broken upload leaves nothing half
    // announced on the server.
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tavik
