// The local server's own answers, as later features and manual tries rely on them.
#include "devserver/dev_server.h"

#include <gtest/gtest.h>

#include "devserver_fixture.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

using test::DevServerTest;
using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

using DevServerEndpointsTest = DevServerTest;

// alice is registered first so that the taken case has a name to collide with. No refused case may
// leave an account behind: bob is registered after the loop, and a second bob would make runTask
// throw.
TEST_F(DevServerEndpointsTest, RegistrationRefusals) {
    auto api = transport();
    runTask(api->authenticate("alice", "correct horse battery", std::nullopt, true));
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        std::optional<std::string> kind;
        int status;
        std::string error;
    };
    // The lower limit counts code points and the upper one bytes. The 11-point password is three
    // two-byte letters, a space and seven digits: 14 bytes, so a minimum of 12 counted in bytes
    // would let it in. The space also ends the last hex escape, which would otherwise swallow the
    // digits. The e-mail case has an empty password and still gets 403, so the kind is refused
    // first.
    const Case cases[] = {
        {"user name with a space", "al ice", "correct horse battery", std::nullopt, 400, "invalid_username"},
        {"user name in capitals", "Bob", "correct horse battery", "username", 400, "invalid_username"},
        {"11 code points", "bob", "\xc3\xa9\xc3\xa9\xc3\xa9 4567890", std::nullopt, 400, "invalid_password"},
        {"73 bytes", "bob", std::string(73, 'x'), std::nullopt, 400, "invalid_password"},
        {"taken", "alice", "another long password", std::nullopt, 409, "username_taken"},
        {"e-mail not offered", "bob@example.org", "", "email", 403, "contact_registration_unavailable"},
        {"unknown kind", "bob", "correct horse battery", "pigeon", 400, "invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = outcomeOf(api->authenticate(c.user, c.password, c.kind, true));
        EXPECT_EQ(outcome.kind, "api");
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.text, c.error);
    }
    // The edges that pass: 12 code points, 72 bytes.
    runTask(api->authenticate("bob", "\xc3\xa9\xc3\xa9\xc3\xa9 45678901", std::nullopt, true));
    runTask(api->authenticate("carol", std::string(72, 'x'), std::nullopt, true));
    // The refused password is the stored one without its last digit, so a match on a mere prefix
    // would show here.
    EXPECT_FALSE(server_.state().users.at("bob").password.matches("\xc3\xa9\xc3\xa9\xc3\xa9 4567890"));
    EXPECT_TRUE(server_.state().users.at("bob").password.matches("\xc3\xa9\xc3\xa9\xc3\xa9 45678901"));
}

// Boost.JSON keeps the last of repeated keys; bodies with credentials must not be read two ways. Our own
// client cannot send such text, so the requests go straight to the router.
TEST_F(DevServerEndpointsTest, CredentialBodiesWithRepeatedKeysAreRefused) {
    const std::string token =
        runTask(transport()->authenticate("alice", "correct horse battery", std::nullopt, true))
            .at("token")
            .as_string()
            .c_str();
    const std::string key1 = "04" + std::string(128, 'a');
    const std::string key2 = "04" + std::string(128, 'b');
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        int status;
        std::string error;
    };
    // Where a login repeats a key, the last copy is the right one: keeping the last, mallory then
    // alice would sign in as alice with 200. The register case has its valid password first, so
    // keeping the first copy is no way out either. The final case shows that the rule works per
    // object: the password inside x does not clash with the outer one.
    const Case cases[] = {
        {"register, password twice", "/api/v1/auth/register",
         R"({"username":"bob","password":"correct horse battery","password":"x"})", 400, "duplicate_key"},
        {"login, user name twice", "/api/v1/auth/login",
         R"({"username":"mallory","username":"alice","password":"correct horse battery"})", 400,
         "duplicate_key"},
        {"login, repeat hidden by an escape", "/api/v1/auth/login",
         R"({"username":"alice","password":"wrong","password":"correct horse battery"})", 400,
         "duplicate_key"},
        {"rotation, password twice", "/api/v1/keys/rotate",
         R"({"previous_key":")" + key1 + R"(","public_key":")" + key2 +
             R"(","password":"x","password":"correct horse battery"})",
         400, "duplicate_key"},
        {"password change, current password twice", "/api/v1/auth/password",
         R"({"current_password":"wrong","current_password":"correct horse battery",)"
         R"("new_password":"a brand new password"})",
         400, "duplicate_key"},
        {"same key in two objects is no repeat", "/api/v1/auth/login",
         R"({"username":"alice","password":"correct horse battery","x":{"password":1}})", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devserver::Request request;
        request.method = "POST";
        request.path = c.path;
        // Rotation and password change act on a signed-in account; without the token their refusal
        // could be about the session instead of the body.
        request.headers = {{"Authorization", QByteArray::fromStdString("Bearer " + token)}};
        request.body = QByteArray::fromStdString(c.body);
        const auto reply = server_.router().dispatch(request);
        EXPECT_EQ(reply.status, c.status);
        if (!c.error.empty()) {
            EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"("})");
        }
    }
    // A refusal must come before any change: the register case would have created bob, the
    // rotation stored a key for alice and the password change replaced her password.
    EXPECT_FALSE(server_.state().users.contains("bob"));
    EXPECT_FALSE(server_.state().publicKeys.contains("alice"));
    EXPECT_TRUE(server_.state().users.at("alice").password.matches("correct horse battery"));
}

// Through the real client: a body over the server's limit is refused with 413 before the routes see it; one
// just under it reaches them.
TEST_F(DevServerEndpointsTest, OversizedBodiesAreRefusedWith413) {
    const auto limit = static_cast<std::size_t>(server_.limits().connection.maxBodyBytes);
    auto session = signedIn();
    // The empty wrapper is 10 bytes and each x adds one, as it needs no escape. The first body has
    // limit - 10 + 1 letters and comes to limit + 1 bytes; the second has limit - 10 and comes to
    // exactly the limit, which still passes. The sums hold only while the client sends compact
    // JSON.
    const std::size_t frame = std::string(R"({"pad":""})").size();
    const auto over = outcomeOf(session->request("POST", "/api/v1/messages",
                                                 bj::object{{"pad", std::string(limit - frame + 1, 'x')}}));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.text, "request_too_large");

    const auto under = outcomeOf(
        session->request("POST", "/api/v1/messages", bj::object{{"pad", std::string(limit - frame, 'x')}}));
    EXPECT_EQ(under.status, 400);  // the route's own refusal of a body that is no message
    EXPECT_EQ(server_.lastRequest()->path, "/api/v1/messages");
}

TEST_F(DevServerEndpointsTest, ContactRegistrationAwaitsVerification) {
    // Switched in the state of the running server, so the options route and registration must read
    // it per request. Phone stays off for the last check.
    server_.state().accountOptions.email = true;
    auto api = transport();
    EXPECT_EQ(json::compact(runTask(api->request("GET", "/api/v1/auth/options"))),
              R"({"email":true,"phone":false})");

    // A contact account gets no token yet, and a login before verification is answered just like
    // the registration. The last argument chooses between registering (true) and logging in
    // (false).
    const bj::object registered = runTask(api->authenticate("bob@example.org", "", "email", true));
    EXPECT_EQ(json::compact(registered), R"({"verification_required":true})");
    const bj::object login = runTask(api->authenticate("bob@example.org", "", std::nullopt, false));
    EXPECT_EQ(json::compact(login), R"({"verification_required":true})");
    EXPECT_EQ(outcomeOf(api->authenticate("not-an-address", "", "email", true)).text, "invalid_username");
    EXPECT_EQ(outcomeOf(api->authenticate("+4912345", "", "phone", true)).text,
              "contact_registration_unavailable");
}

TEST_F(DevServerEndpointsTest, ExpiredTokenIsRefused) {
    auto session = signedIn();
    // Moves the expiry to the current second instead of waiting for it, so a token must count as
    // expired as soon as the clock reaches expiresAt.
    for (auto& [token, held] : server_.state().sessions) held.expiresAt = devserver::nowSeconds();
    EXPECT_EQ(outcomeOf(session->me()).status, 401);
}

TEST_F(DevServerEndpointsTest, VersionAndUnknownMethods) {
    auto api = transport();
    EXPECT_EQ(json::compact(runTask(api->request("GET", "/api/v1/version"))), R"({"version":"0.1.0"})");
    const auto outcome = outcomeOf(api->request("POST", "/api/v1/version"));
    EXPECT_EQ(outcome.status, 405);
    EXPECT_EQ(outcome.text, "method_not_allowed");
}

TEST_F(DevServerEndpointsTest, HeartbeatIsKeptPerDevice) {
    // A complete, valid body. The later ones are copies with one field changed or removed, so a
    // different outcome comes from that field.
    const bj::object beat = {{"device_id", "d1"},   {"app", "Tavik Velmo"},  {"version", "0.1.0+1"},
                             {"platform", "macos"}, {"locale", "en"},        {"timezone", "+01:00"},
                             {"foreground", true},  {"push_enabled", false}, {"push_permission", "denied"}};
    EXPECT_EQ(outcomeOf(transport()->request("POST", "/api/v1/devices/heartbeat", beat)).status, 401);

    auto session = signedIn();
    runTask(session->request("POST", "/api/v1/devices/heartbeat", beat));
    const bj::object& kept = server_.state().devices.at("alice").at("d1");
    // The body has no user_id; the server adds it from the session.
    EXPECT_EQ(kept.at("user_id"), "alice");
    EXPECT_EQ(kept.at("push_permission"), "denied");

    // Another user naming the same device id keeps a record of its own; alice's stays as it was.
    bj::object other = beat;
    // Makes a mix-up visible: in a store keyed by device id alone, alice's d1 would now read
    // granted instead of denied.
    other["push_permission"] = "granted";
    runTask(signedIn("mallory")->request("POST", "/api/v1/devices/heartbeat", other));
    EXPECT_EQ(server_.state().devices.at("alice").at("d1"), kept);
    EXPECT_EQ(server_.state().devices.at("alice").at("d1").at("push_permission"), "denied");
    EXPECT_EQ(server_.state().devices.at("mallory").at("d1").at("user_id"), "mallory");

    bj::object missing = beat;
    missing.erase("timezone");
    bj::object badPermission = beat;
    badPermission["push_permission"] = "maybe";
    for (const auto& body : {missing, badPermission}) {
        const auto outcome = outcomeOf(session->request("POST", "/api/v1/devices/heartbeat", body));
        EXPECT_EQ(outcome.status, 400);
        EXPECT_EQ(outcome.text, "invalid_request");
    }
}

// An upload is announced, filled with chunks from index 0 and then completed, which compares the
// received bytes with the announced digest. The lambdas take the transport as a parameter so that
// alice and bob can act on the same id.
TEST_F(DevServerEndpointsTest, AttachmentUploadChecks) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const std::string id = "00112233445566778899aabbccddeeff";
    const std::string digestOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    auto announce = [&](ApiTransport& api, const std::string& sha) {
        const bj::object body = {{"id", id}, {"chat_id", ""}, {"size", 3}, {"sha256", sha}};
        return outcomeOf(api.request("POST", "/api/v1/attachments", body));
    };
    auto chunk = [&](ApiTransport& api, std::int64_t index, const char* data) {
        const bj::object body = {{"id", id}, {"index", index}, {"data", data}};
        return outcomeOf(api.request("POST", "/api/v1/attachments/chunk", body));
    };
    auto complete = [&](ApiTransport& api) {
        const bj::object body = {{"id", id}};
        return outcomeOf(api.request("POST", "/api/v1/attachments/complete", body));
    };

    // Bytes that do not match the announced digest are refused and dropped.
    EXPECT_EQ(announce(*alice, std::string(64, '0')).kind, "ok");
    EXPECT_EQ(chunk(*alice, 0, "YWJj").kind, "ok");
    EXPECT_EQ(complete(*alice).text, "attachment_mismatch");

    // The dropped upload frees its id: alice can announce it again and start over at index 0.
    EXPECT_EQ(announce(*alice, digestOfAbc).kind, "ok");
    // Three refusals in a row: index 1 while 0 is due, an upload that is not bob's, answered as
    // not found, and data longer than the announced 3 bytes. None may store bytes or move the
    // expected index, as chunk 0 must still succeed afterwards and leave exactly abc.
    EXPECT_EQ(chunk(*alice, 1, "YWJj").text, "chunk_out_of_order");
    EXPECT_EQ(chunk(*bob, 0, "YWJj").text, "attachment_not_found");
    EXPECT_EQ(chunk(*alice, 0, "YWJjZA==").text, "attachment_too_large");
    EXPECT_EQ(chunk(*alice, 0, "YWJj").kind, "ok");
    EXPECT_EQ(complete(*alice).kind, "ok");
    EXPECT_EQ(server_.state().attachments.at(id).data, toBytes("abc"));
    // A finished id stays taken, even for another user who announces the same digest.
    EXPECT_EQ(announce(*bob, digestOfAbc).text, "attachment_conflict");
}

}  // namespace
}  // namespace tavik
