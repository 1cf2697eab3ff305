// Requests that check or make a password hash, which the local server computes off its event loop: they
// still answer as before, concurrent ones all succeed, a connection's answers keep the order of its requests,
// and a client that leaves while its hash is made does not disturb the others.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devserver/dev_server.h"
#include "raw_client.h"

namespace tavik::devserver {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// Content-Length is the byte count of the body, so the server can tell where the request ends.
// Several results can therefore be joined into one write, as the pipelining test does.
QByteArray post(const QByteArray& path, const QByteArray& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Both values go into the JSON unescaped, so they must hold no quote or backslash. The default
// password lets a registration and a later login of the same name match without spelling it out.
QByteArray credentials(const QByteArray& user, const QByteArray& password = "a long password here") {
    return R"({"username":")" + user + R"(","password":")" + password + R"("})";
}

// gtest builds a new fixture for each test, so each has its own server, and accounts registered in
// one test do not exist in the next.
class PasswordRoutesTest : public ::testing::Test {
protected:
    PasswordRoutesTest() { server_.listen(); }

    // A failed handshake is recorded as a test failure, but the client is still returned, since
    // EXPECT does not leave the function.
    std::unique_ptr<RawClient> client() {
        auto raw = std::make_unique<RawClient>(server_.port(), server_.certificate());
        EXPECT_TRUE(raw->waitEncrypted());
        return raw;
    }
    // Gives 0 when no complete answer came within 10 s or the connection closed first, so a
    // comparison with a real status fails plainly. The connection lasts only for this one request.
    int statusOf(const QByteArray& request) {
        auto raw = client();
        raw->send(request);
        const auto answer = raw->answer(10s);
        return answer ? answer->status : 0;
    }

    DevServer server_;
};

TEST_F(PasswordRoutesTest, ConcurrentLoginsAllSucceedAndWrongPasswordsAreRefused) {
    constexpr int kUsers = 20;
    for (int i = 0; i < kUsers; ++i)
        ASSERT_EQ(statusOf(post("/api/v1/auth/register", credentials("user" + QByteArray::number(i)))), 200);

    std::vector<std::unique_ptr<RawClient>> clients;
    // All handshakes are finished before the first login is sent, so the logins go out back to
    // back and their hashes can overlap.
    for (int i = 0; i < kUsers; ++i) clients.push_back(client());
    for (int i = 0; i < kUsers; ++i)
        clients[i]->send(post("/api/v1/auth/login", credentials("user" + QByteArray::number(i))));
    for (int i = 0; i < kUsers; ++i) {
        const auto answer = clients[i]->answer(20s);
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
        EXPECT_TRUE(answer->body.contains("\"token\"")) << i;
    }
    EXPECT_EQ(statusOf(post("/api/v1/auth/login", credentials("user0", "another long password"))), 401);
    // An unknown name must get the same status as a wrong password.
    EXPECT_EQ(statusOf(post("/api/v1/auth/login", credentials("nobody"))), 401);
}

TEST_F(PasswordRoutesTest, TwoRegistrationsOfOneNameAtOnceMakeOneAccount) {
    auto first = client();
    auto second = client();
    first->send(post("/api/v1/auth/register", credentials("same_name")));
    second->send(post("/api/v1/auth/register", credentials("same_name", "another long password")));
    const auto a = first->answer(10s);
    const auto b = second->answer(10s);
    ASSERT_TRUE(a && b);
    // Either request may win. Smallest 200 and largest 409 accept both outcomes, yet fail if both
    // registrations get 200 or both get 409.
    EXPECT_EQ(std::min(a->status, b->status), 200);
    EXPECT_EQ(std::max(a->status, b->status), 409);
    // The account has the password of the registration that was answered 200.
    const QByteArray password = a->status == 200 ? "a long password here" : "another long password";
    EXPECT_EQ(statusOf(post("/api/v1/auth/login", credentials("same_name", password))), 200);
}

TEST_F(PasswordRoutesTest, AnswersOfOneConnectionKeepTheOrderOfItsRequests) {
    ASSERT_EQ(statusOf(post("/api/v1/auth/register", credentials("pipelined"))), 200);
    auto raw = client();
    // The login waits for its hash; the request behind it must not be answered first.
    raw->send(post("/api/v1/auth/login", credentials("pipelined")) +
              "GET /api/v1/auth/options HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
              post("/api/v1/auth/login", credentials("pipelined", "not the password at all")));
    // The client hands out answers in order of arrival and does not match them to requests. If the
    // options answer overtook the login, the check for a token in the first body would fail.
    const auto login = raw->answer(10s);
    const auto options = raw->answer(10s);
    const auto wrong = raw->answer(10s);
    ASSERT_TRUE(login && options && wrong);
    EXPECT_EQ(login->status, 200);
    EXPECT_TRUE(login->body.contains("\"token\""));
    EXPECT_EQ(options->status, 200);
    EXPECT_TRUE(options->body.contains("\"email\""));
    EXPECT_EQ(wrong->status, 401);
}

TEST_F(PasswordRoutesTest, AClientThatLeavesWhileItsHashIsMadeLeavesTheServerServing) {
    ASSERT_EQ(statusOf(post("/api/v1/auth/register", credentials("leaver"))), 200);
    for (int i = 0; i < 10; ++i) {
        auto raw = client();
        raw->send(post("/api/v1/auth/login", credentials("leaver")));
        // The flush passes what it can to the kernel before the abort, which drops whatever is
        // still buffered in the client.
        raw->socket().flush();
        raw->socket().abort();
    }
    EXPECT_EQ(statusOf(post("/api/v1/auth/login", credentials("leaver"))), 200);
    // The connections of the clients that left must be released as well, not just the one of the
    // last login.
    EXPECT_TRUE(test::waitUntil([this] { return server_.openConnections() == 0; }, 10s));
}

}  // namespace
}  // namespace tavik::devserver
