// The local server's key and one-time-pad endpoints, as the key layer relies on them.
#include <gtest/gtest.h>

#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/p256.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "tavik_messenger/api/devserver_fixture.h"

namespace tavik {
namespace {

using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

// Only the public half is kept, as hex, and the private key is dropped at once. These tests need
// the server to store and compare keys and never use one to open anything.
std::string newKey() {
    return crypto::P256PrivateKey::generate().publicKey().hex();
}

// "ok", or the status and error code of the refusal.
template <class T>
std::string refusalOf(QCoro::Task<T>&& task) {
    // A success and each refusal become one comparable string: an API refusal reads like "404
    // key_not_found", while another kind of failure comes back as its bare kind. A transport
    // problem therefore cannot pass for an expected status.
    const auto outcome = outcomeOf(std::move(task));
    return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
}

class KeyServerTest : public test::DevServerTest {
protected:
    // The base set-up has to come first, because signedIn belongs to the base fixture. Alice and
    // Bob each get a transport of their own, so a test chooses the caller by choosing the pointer.
    void SetUp() override {
        DevServerTest::SetUp();
        alice = signedIn("alice");
        bob = signedIn("bob");
    }
    std::unique_ptr<ApiTransport> alice, bob;
};

TEST_F(KeyServerTest, PublishedKeyIsReadableByOthersWithItsFingerprint) {
    // The two 404 answers differ on purpose: an account without a key and an account that does not
    // exist must stay distinguishable.
    EXPECT_EQ(refusalOf(bob->publicKey("alice")), "404 key_not_found");
    EXPECT_EQ(refusalOf(bob->publicKey("nobody")), "404 user_not_found");

    const std::string key = newKey();
    runTask(alice->publishKey(key));
    const bj::object record = runTask(bob->publicKey("alice"));
    // Comparing the whole record as text also fails on an extra or missing field, which separate
    // field checks would let through.
    EXPECT_EQ(
        json::compact(record),
        json::compact(bj::object{
            {"_id", "alice"}, {"public_key", key}, {"fingerprint", dh_helpers::publicFingerprint(key)}}));

    // Every unlock publishes again: the same key is fine, another one needs a rotation.
    EXPECT_EQ(refusalOf(alice->publishKey(key)), "ok");
    // The refusal alone does not show that the stored key survived, so the next line reads it back
    // through Bob.
    EXPECT_EQ(refusalOf(alice->publishKey(newKey())), "409 key_already_registered");
    EXPECT_EQ(std::string(runTask(bob->publicKey("alice")).at("public_key").as_string()), key);
}

TEST_F(KeyServerTest, PublishRefusesWhatIsNoPointOnTheCurve) {
    std::string offCurve = newKey();
    // The replacement always differs from the old digit: a final 0 becomes 1, and anything else,
    // say 7, becomes 0. The length and the alphabet stay valid, so only a check of the curve
    // equation can refuse this key.
    offCurve.back() = offCurve.back() == '0' ? '1' : '0';
    const std::string valid = newKey();
    // Each entry breaks one property: the point itself, the leading byte at unchanged length, the
    // length (cut to 128 digits), and the letter case. The last one means that a valid key spelled
    // in capitals is refused, not normalised.
    for (const std::string& bad : {offCurve, "02" + valid.substr(2), valid.substr(0, 128), [&] {
                                       std::string upper = valid;
                                       // The cast to unsigned char is needed because std::toupper
                                       // is undefined for negative values other than EOF.
                                       for (char& c : upper)
                                           c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                       return upper;
                                   }()}) {
        EXPECT_EQ(refusalOf(alice->publishKey(bad)), "400 invalid_key") << bad;
    }
    // None of the refused keys may leave a trace: Alice still counts as an account without a key.
    EXPECT_EQ(refusalOf(bob->publicKey("alice")), "404 key_not_found");
}

TEST_F(KeyServerTest, RotationNeedsThePasswordAndTheCurrentKey) {
    const std::string first = newKey();
    const std::string second = newKey();
    // The password is right here, so the 404 comes from the missing key: a rotation cannot stand
    // in for the first publish.
    EXPECT_EQ(refusalOf(alice->rotateKey(first, second, "correct horse battery")), "404 key_not_found");
    runTask(alice->publishKey(first));

    // This call and the next each spoil one argument, first the password and then the current key,
    // so the status tells which check refused. The key is read back afterwards because neither
    // attempt may change it.
    EXPECT_EQ(refusalOf(alice->rotateKey(first, second, "wrong horse battery")), "403 invalid_credentials");
    EXPECT_EQ(refusalOf(alice->rotateKey(newKey(), second, "correct horse battery")), "409 key_conflict");
    EXPECT_EQ(std::string(runTask(bob->publicKey("alice")).at("public_key").as_string()), first);

    EXPECT_EQ(
        std::string(
            runTask(alice->rotateKey(first, second, "correct horse battery")).at("public_key").as_string()),
        second);
    // A retry after a lost answer is answered the same and changes nothing.
    EXPECT_EQ(refusalOf(alice->rotateKey(first, second, "correct horse battery")), "ok");
    EXPECT_EQ(std::string(runTask(bob->publicKey("alice")).at("public_key").as_string()), second);
}

TEST_F(KeyServerTest, CancelTellsHowAnUnfinishedRotationEnded) {
    const std::string first = newKey();
    const std::string applied = newKey();
    runTask(alice->publishKey(first));
    runTask(alice->rotateKey(first, applied, "correct horse battery"));
    // Here the target key is already the current one, so the cancel comes too late and reports
    // "applied". The answer carries the key in force, which tells the caller which of its two keys
    // to keep using.
    EXPECT_EQ(json::compact(runTask(alice->cancelKeyRotation(first, applied))),
              R"({"state":"applied","public_key":")" + applied + "\"}");

    // Never sent: cancelled, and a late request for it can no longer apply.
    const std::string notSent = newKey();
    // The cancel also has to be remembered. The rotation that follows has the right password and
    // names the right current key, so nothing but the recorded cancellation can refuse it.
    EXPECT_EQ(json::compact(runTask(alice->cancelKeyRotation(applied, notSent))),
              R"({"state":"cancelled","public_key":")" + applied + "\"}");
    EXPECT_EQ(refusalOf(alice->rotateKey(applied, notSent, "correct horse battery")),
              "409 rotation_cancelled");
    EXPECT_EQ(std::string(runTask(bob->publicKey("alice")).at("public_key").as_string()), applied);

    // Another key took over meanwhile.
    EXPECT_EQ(json::compact(runTask(alice->cancelKeyRotation(first, newKey()))),
              R"({"state":"superseded","public_key":")" + applied + "\"}");
}

// Adds an otp chat between Alice and Bob, with Carol signed in but outside it. GoogleTest builds a
// new fixture for each test, so the pad and writer ids are fresh every time and no row count
// carries over.
class OtpServerTest : public KeyServerTest {
protected:
    void SetUp() override {
        KeyServerTest::SetUp();
        carol = signedIn("carol");
        chat = createChat(*alice, "bob");
    }
    std::string createChat(ApiTransport& creator, const std::string& peer) {
        const std::string id = ids::newId();
        // The creator chooses the chat id and sends it along, so it can be returned without
        // reading the answer. A refusal is thrown by runTask and ends the set-up.
        runTask(creator.request(
            "POST", "/api/v1/chats",
            bj::value(bj::object{{"id", id}, {"peer_id", peer}, {"mode", "otp"}, {"title", ""}})));
        return id;
    }
    static bj::object padBody(const std::string& chatId, const std::string& padId, std::int64_t rows,
                              const std::string& writer) {
        return {{"chat_id", chatId}, {"pad_id", padId}, {"rows", rows}, {"writer_id", writer}};
    }
    // The body is taken by value, so the new client_message_id lands in a copy. A test can pass
    // the same body repeatedly and still send a different message id each time.
    static QCoro::Task<bj::object> reserve(ApiTransport& api, bj::object body) {
        body["client_message_id"] = ids::newId();
        return api.request("POST", "/api/v1/otp/reserve", bj::value(std::move(body)));
    }
    static QCoro::Task<bj::object> status(ApiTransport& api, bj::object body) {
        return api.request("POST", "/api/v1/otp/status", bj::value(std::move(body)));
    }

    std::unique_ptr<ApiTransport> carol;
    std::string chat;
    const std::string pad = ids::newId();
    const std::string aliceWriter = ids::newId();
    const std::string bobWriter = ids::newId();
};

TEST_F(OtpServerTest, EachDirectionHandsOutEveryRowOnceUntilExhausted) {
    const auto fromAlice = padBody(chat, pad, 2, aliceWriter);
    // Asking for the status first shows that a pad the server has not seen yet counts as unused,
    // with all of its 2 rows remaining, and not as an error.
    EXPECT_EQ(json::compact(runTask(status(*alice, fromAlice))),
              R"({"used":0,"remaining":2,"writer_owned":false,"writer_registered":false})");

    EXPECT_EQ(json::compact(runTask(reserve(*alice, fromAlice))), R"({"row":1,"remaining":1})");
    // Bob's direction is independent of Alice's.
    EXPECT_EQ(json::compact(runTask(reserve(*bob, padBody(chat, pad, 2, bobWriter)))),
              R"({"row":1,"remaining":1})");
    EXPECT_EQ(json::compact(runTask(reserve(*alice, fromAlice))), R"({"row":2,"remaining":0})");
    // Two rows were declared and both are gone, so the third request is refused and does not start
    // again at row 1.
    EXPECT_EQ(refusalOf(reserve(*alice, fromAlice)), "409 otp_exhausted");

    EXPECT_EQ(json::compact(runTask(status(*alice, fromAlice))),
              R"({"used":2,"remaining":0,"writer_owned":true,"writer_registered":true})");
    // Bob asks with a writer id made up on the spot. His direction has a writer since his
    // reservation, hence writer_registered is true, but it is not this one, hence writer_owned is
    // false. The count is 1 although Alice used 2, because it covers his direction only.
    EXPECT_EQ(json::compact(runTask(status(*bob, padBody(chat, pad, 2, ids::newId())))),
              R"({"used":1,"remaining":1,"writer_owned":false,"writer_registered":true})");
}

TEST_F(OtpServerTest, RepeatedMessageGetsAFreshRowNeverTheSameOne) {
    bj::object body = padBody(chat, pad, 10, aliceWriter);
    // The request is built by hand because reserve() would overwrite the message id. Both calls
    // carry the same id and must still get rows 1 and 2: handing out a row twice would reuse pad
    // material.
    body["client_message_id"] = ids::newId();
    const auto first = runTask(alice->request("POST", "/api/v1/otp/reserve", bj::value(body)));
    const auto again = runTask(alice->request("POST", "/api/v1/otp/reserve", bj::value(body)));
    EXPECT_EQ(first.at("row").as_int64(), 1);
    EXPECT_EQ(again.at("row").as_int64(), 2);
}

TEST_F(OtpServerTest, ConflictsAndForeignChatsAreRefused) {
    // This first reservation fixes what the cases below collide with: the pad belongs to this
    // chat, has 10 rows, and has aliceWriter as the writer in her direction.
    runTask(reserve(*alice, padBody(chat, pad, 10, aliceWriter)));
    // Alice is a member of this second chat too, so moving the pad there is refused for the
    // binding and not with chat_not_found.
    const std::string otherChat = createChat(*alice, "carol");
    const struct {
        const char* what;
        ApiTransport* caller;
        bj::object body;
        const char* expected;
    } cases[] = {
        {"second writer in a direction", alice.get(), padBody(chat, pad, 10, ids::newId()),
         "409 otp_binding_or_writer_conflict"},
        {"pad moved to another chat", alice.get(), padBody(otherChat, pad, 10, aliceWriter),
         "409 otp_binding_or_writer_conflict"},
        {"other row count", alice.get(), padBody(chat, pad, 11, aliceWriter),
         "409 otp_binding_or_writer_conflict"},
        {"not a member", carol.get(), padBody(chat, ids::newId(), 10, ids::newId()), "404 chat_not_found"},
        {"unknown chat", alice.get(), padBody(ids::newId(), ids::newId(), 10, aliceWriter),
         "404 chat_not_found"},
        {"no rows", alice.get(), padBody(chat, ids::newId(), 0, aliceWriter), "400 invalid_request"},
        {"bad writer", alice.get(), padBody(chat, ids::newId(), 10, "writer"), "400 invalid_request"},
    };
    // The cases that expect something other than a conflict use a fresh pad id, so the binding
    // made above cannot mask the check they aim at.
    for (const auto& c : cases) EXPECT_EQ(refusalOf(reserve(*c.caller, c.body)), c.expected) << c.what;
    // Status does not register a writer and keeps the binding too.
    EXPECT_EQ(refusalOf(status(*alice, padBody(otherChat, pad, 10, aliceWriter))),
              "409 otp_binding_or_writer_conflict");
    // Row 2 directly follows the row 1 taken at the start, which proves that no refused request
    // used up a row: 10 - 2 leaves 8.
    EXPECT_EQ(json::compact(runTask(reserve(*alice, padBody(chat, pad, 10, aliceWriter)))),
              R"({"row":2,"remaining":8})");
}

}  // namespace
}  // namespace tavik
