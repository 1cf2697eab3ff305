// The pad controller against in-memory accounts and a scripted reservation server: import, unlock, selection,
// reservations (and refusing rows the server hands out twice), row booking and statistics, observe.

#include <gtest/gtest.h>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/otp/otp_pad.h"
#include "support/error_of.h"
#include "support/fake_client_ports.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::test {
namespace {

namespace bj = boost::json;

// Both the server named in the default pads and the server of the session that Account opens, so a
// pad is foreign only where a case names another one.
const std::string kOrigin = "https://pads.test";
const std::string kPadId = "0123456789abcdef0123456789abcdef";
// Round brackets matter: they give thirty-two times the letter, where braces would give a string
// of two characters.
const std::string kChat(32, 'c');
const std::string kPassword = "a long pad password";
// Small enough to reach both ends of the pad: a reservation of row 1 leaves 3, and kRows + 1 is
// the first row that must be refused.
constexpr int kRows = 4;

// Expected texts come from the same table as the controller's, so the tests pin which message is
// chosen and not its wording.
std::string tr(std::string_view key, std::vector<l10n::Arg> args = {}) {
    return l10n::tr(key, args).toStdString();
}

// The cases below fill this by position as id, users, server, seed, so a new field belongs at the
// end. The default is the pad that alice and bob share.
struct PadSpec {
    std::string id = kPadId;
    std::vector<std::string> users = {"alice", "bob"};
    std::string server = kOrigin;
    int seed = 1;  // same seed, same material
};

std::string padText(const PadSpec& spec) {
    // 8264 is twice the row_bytes value of 4132, so four rows take 33056 bytes.
    Bytes material(static_cast<std::size_t>(kRows) * 8264);
    for (std::size_t i = 0; i < material.size(); ++i) {
        // The i * 131 term alone would repeat every 256 bytes. The i >> 9 term shifts each block
        // of 512 by 7 more, so no two blocks of this pad are equal. With seed 1, byte 0 is 53,
        // byte 1 is 184 and byte 512 is 60. Another seed shifts every byte, which makes it
        // different material.
        material[i] = static_cast<std::uint8_t>((i * 131 + (i >> 9) * 7 + spec.seed * 53) & 0xff);
    }
    bj::array users;
    for (const auto& u : spec.users) users.emplace_back(u);
    bj::object pad{{"format", "tavik-otp-v1"},
                   {"pad_id", spec.id},
                   {"rows", kRows},
                   {"row_bytes", 4132},
                   {"users", users},
                   {"server", spec.server},
                   {"material", base64::encode(material)}};
    return json::compact(pad);
}

std::string messageId(const std::string& sender, const std::string& cmid) {
    // The zero byte keeps sender and client id apart, so "ab" + "c" and "a" + "bc" give different
    // ids. It is built with a count because a plain "\0" literal would append nothing. The chat is
    // not part of the hash, which the tampering cases rely on.
    return hex::encode(crypto::sha256(asBytes(sender + std::string(1, '\0') + cmid)));
}

// A stored message as the server would hand it out.
bj::object record(const MessageEnvelope& envelope, const MessageContext& context, std::int64_t sequence) {
    // The id is worked out from the context and so passes the identity check of decode. Tests that
    // want a bad record change single fields afterwards.
    return {{"id", messageId(context.senderId, context.clientMessageId)},
            {"sequence", sequence},
            {"sender_id", context.senderId},
            {"recipient_id", context.recipientId},
            {"chat_id", context.chatId},
            {"chat_type", "direct"},
            {"client_message_id", context.clientMessageId},
            {"content", envelope.toJson()},
            {"created_at", "2026-01-01T00:00:00Z"}};
}

// Hands out the rows queued in `rows` (1, 2, 3, … when empty) and records every reservation body.
struct PadServer {
    // Taken from the front, one for each reservation. Once it is used up, the rows come from
    // `next` again.
    std::vector<std::int64_t> rows;
    std::int64_t next = 1;
    // When set, it answers every request whatever its path. Throwing from it plays a server error
    // or a lost connection.
    std::function<bj::object(const RecordedRequest&)> override;

    bj::object answer(const RecordedRequest& request) {
        if (override) return override(request);
        if (request.path == "/api/v1/otp/reserve") {
            // `next` moves on even when a queued row replaces it, so after one scripted row the
            // next unscripted reservation gives row 2, whatever the scripted row was.
            std::int64_t row = next++;
            if (!rows.empty()) {
                row = rows.front();
                rows.erase(rows.begin());
            }
            // Only the row and what is left are sent. The other values that the status shows after
            // a reservation are filled in by the controller.
            return {{"row", row}, {"remaining", kRows - row}};
        }
        // Counts reservations made, not row numbers: after two of them the answer is 2 used and 2
        // remaining.
        if (request.path == "/api/v1/otp/status")
            return {{"used", next - 1}, {"remaining", kRows - next + 1}};
        throw ApiException(404, "not_found");
    }
};

// A storage whose writes can take a while, so that operations waiting on one may interleave.
class SlowStorage : public FakeClientStorage {
public:
    // Zero adds no suspension of its own. Tests raise it just for the stretch where operations
    // should overlap.
    std::chrono::milliseconds delay{0};

    QCoro::Task<void> write(DocumentText document) override {
        // The wait comes before the base class gets the document, so a second operation can run
        // while the first one's change is still unwritten.
        if (delay.count() > 0) co_await QCoro::sleepFor(delay);
        co_await FakeClientStorage::write(std::move(document));
    }
};

// One user's installation. Storage, transport and server last as long as the account, while client
// and controller are replaced by reopen(), so write counts and recorded requests carry on across a
// new start.
struct Account {
    std::string user;
    std::shared_ptr<SlowStorage> storage = std::make_shared<SlowStorage>();
    std::shared_ptr<FakeMessageTransport> transport = std::make_shared<FakeMessageTransport>();
    std::shared_ptr<PadServer> server = std::make_shared<PadServer>();
    std::shared_ptr<ReliableClient> client;
    std::shared_ptr<OtpController> otp;

    explicit Account(std::string id, bj::array messages = {}, bj::object module = {}) : user(std::move(id)) {
        bj::object document{{"version", 1},
                            {"cursor", 0},
                            {"outbox", bj::array{}},
                            {"messages", messages},
                            {"user_id", user}};
        // An empty module leaves the "modules" key out altogether, which is how a test gets an
        // account that never held a pad.
        if (!module.empty()) document["modules"] = bj::object{{"otp-v1", module}};
        storage->stored = json::compact(document);
        // The handler shares ownership of the server and does not capture the account. Tests can
        // still change `rows` or `override` later, because it is the same object.
        transport->handler = [s = server](const RecordedRequest& r) { return s->answer(r); };
        reopen();
    }
    // A new start of the program on the same account file: every pad locked.
    void reopen() {
        // The old controller lets go of its client before a new one is made on the same storage.
        otp.reset();
        client = ReliableClient::create(storage, transport, transport, user);
        // The stored document is loaded before the controller is built on this client, so the
        // controller starts with the saved pads.
        runTask(client->load());
        otp = OtpController::create(client, transport, kOrigin);
    }
    bj::object storedModule() const {
        // Reads the text that reached the storage and not the controller's memory, so a change
        // that was never written shows up as a difference. It also works after client and
        // controller are gone.
        const bj::object document = json::parseObject(*storage->stored);
        const bj::value* modules = document.if_contains("modules");
        if (modules == nullptr || !modules->as_object().contains("otp-v1")) return {};
        return modules->as_object().at("otp-v1").as_object();
    }
    void importAndSelect(const PadSpec& spec = {}, const std::string& peer = "") {
        // Importing leaves the pad unlocked and selecting ties it to kChat. Sending needs both, so
        // a test that calls this can go straight to send().
        runTask(otp->importPad(padText(spec), kPassword, "pad.json"));
        runTask(otp->select(kChat, peer.empty() ? (user == "alice" ? "bob" : "alice") : peer, spec.id));
    }
    MessageContext context(std::string cmid) const {
        // The two users are each other's peer, so this only fits accounts named alice or bob.
        return {kChat, user, user == "alice" ? "bob" : "alice", std::move(cmid)};
    }
    MessageEnvelope send(const std::string& text, const std::string& cmid,
                         const std::string& type = "text/plain; charset=utf-8") {
        // Preparing encrypts the text and reserves a row at the server, but queues nothing. The
        // row is therefore neither in the outbox nor booked, and only the running controller knows
        // that it was handed out.
        MessagePipeline pipeline = otp->outgoing(kChat);
        return runTask(pipeline.prepare(MessageDraft::fromText(text, type), context(cmid)));
    }
    std::string booked(const std::string& key) const {
        // Keys have the form direction:row, so "0:2" is row 2 of direction 0, the one alice's
        // messages use here. An unbooked row gives an empty string, but an unknown pad makes at()
        // throw.
        const bj::object& received = otp->pads().at(kPadId).as_object().at("received").as_object();
        const bj::value* v = received.if_contains(key);
        return v == nullptr ? std::string() : std::string(v->as_string());
    }
};

// Returns the text of the expected error type. An error of another type passes through and fails
// the test, and a step that succeeds gives a text that matches no expectation.
template <class Error>
std::string failure(const std::function<void()>& step) {
    try {
        step();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no failure)";
}

// A stored record that needs no cryptography: for the operations that never open the vault.
bj::object storedRecord(bj::object received = {}) {
    // The vault holds nothing but a version, so unlocking this record ends in "Invalid vault". The
    // writer id of 32 times 'e' turns up again in the body of the status request.
    return {{"server", kOrigin},
            {"label", "pad.json"},
            {"users", bj::array{"alice", "bob"}},
            {"rows", kRows},
            {"fingerprint", std::string(64, 'f')},
            {"writer_id", std::string(32, 'e')},
            {"vault", bj::object{{"version", 1}}},
            {"received", received}};
}

TEST(OtpController, AbsentOrEmptyModuleHasNoPadsAndNoSelections) {
    // The first module is left out of the document, the second is there with an empty pad list.
    // Both must behave alike.
    for (const bj::object& module : {bj::object{}, bj::object{{"pads", bj::object{}}}}) {
        Account alice("alice", {}, module);
        EXPECT_TRUE(alice.otp->pads().empty());
        EXPECT_FALSE(alice.otp->selected(kChat).has_value());
        // Observing with no opened pad does nothing at all.
        const int writes = alice.storage->writes;
        runTask(alice.otp->observe());
        EXPECT_EQ(alice.storage->writes, writes);
    }
}

TEST(OtpController, ImportSealsTheRecordThenReimportAndUnlockOpenIt) {
    Account alice("alice");
    // One character over the limit, so the stored label must come back with 80.
    const std::string label81(81, 'L');
    runTask(alice.otp->importPad(padText({}), kPassword, label81));

    const bj::object& stored = alice.otp->pads().at(kPadId).as_object();
    std::vector<std::string> keys;
    for (const auto& e : stored) keys.emplace_back(e.key());
    // The comparison includes the order of the keys, since the object keeps them as they were
    // inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "label", "users", "rows", "fingerprint", "writer_id",
                                              "vault", "received"}));
    EXPECT_EQ(stored.at("label").as_string(), std::string(80, 'L'));
    EXPECT_EQ(json::compact(stored.at("users")), R"(["alice","bob"])");
    EXPECT_EQ(stored.at("rows").as_int64(), kRows);
    EXPECT_EQ(stored.at("fingerprint").as_string(), OtpPad::parse(padText({})).fingerprint());
    EXPECT_TRUE(hex::isLowerHex(std::string(stored.at("writer_id").as_string()), 32));
    EXPECT_TRUE(stored.at("received").as_object().empty());
    // The first 64 base64 characters stand for 48 bytes of material, long enough that finding them
    // in the stored text could not be chance.
    const std::string material(json::parseObject(padText({})).at("material").as_string());
    EXPECT_EQ(json::compact(alice.storedModule()).find(material.substr(0, 64)), std::string::npos)
        << "the pad material must only be stored sealed";
    // What is on disk equals what the controller holds, and there is no "selected" entry as long
    // as nothing was selected.
    EXPECT_EQ(json::compact(alice.storedModule()), json::compact(bj::object{{"pads", alice.otp->pads()}}));
    EXPECT_TRUE(alice.otp->unlocked().contains(kPadId));

    // A new start finds the pad stored but locked.
    alice.reopen();
    EXPECT_TRUE(alice.otp->pads().contains(kPadId));
    EXPECT_TRUE(alice.otp->unlocked().empty());
    const std::string record = json::compact(alice.otp->pads());
    const int writes = alice.storage->writes;

    // Importing the same file again with the first password opens it and changes nothing stored.
    runTask(alice.otp->importPad(padText({}), kPassword, "another-name.json"));
    // The write count below must stay the same too, so the new file name given here does not
    // replace the stored label.
    EXPECT_TRUE(alice.otp->unlocked().contains(kPadId));
    EXPECT_EQ(json::compact(alice.otp->pads()), record);
    EXPECT_EQ(alice.storage->writes, writes);

    // Another password opens nothing, by import or by unlock.
    alice.otp->lock();
    EXPECT_THROW(runTask(alice.otp->importPad(padText({}), "not the password", "x")), FormatError);
    EXPECT_THROW(runTask(alice.otp->unlock(kPadId, "not the password")), FormatError);
    EXPECT_TRUE(alice.otp->unlocked().empty());

    // The key derivation runs on a worker: the event loop keeps turning during an unlock.
    int ticks = 0;
    // The timer can only fire while the event loop runs. A derivation on this thread would leave
    // the count near zero. Five ticks of 5 ms also need an unlock of about 25 ms, so a much
    // cheaper derivation would fail here as well.
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();
    runTask(alice.otp->unlock(kPadId, kPassword));
    timer.stop();
    EXPECT_TRUE(alice.otp->unlocked().contains(kPadId));
    EXPECT_GE(ticks, 5);
    // Neither the failed attempts nor the successful unlock wrote anything: whether a pad is open
    // is kept in memory only.
    EXPECT_EQ(alice.storage->writes, writes);
}

TEST(OtpController, ImportRefusesForeignOrConflictingPadsAndStoresNothing) {
    Account alice("alice");
    runTask(alice.otp->importPad(padText({}), kPassword, "pad.json"));
    // Locked first, so that the empty list at the end proves that no refused import opened the
    // stored pad on its way.
    alice.otp->lock();
    const std::string before = json::compact(alice.otp->pads());
    const int writes = alice.storage->writes;

    struct Case {
        const char* name;
        PadSpec spec;
        std::string key;
    };
    const std::string otherId = "fedcba9876543210fedcba9876543210";
    // Each case breaks one rule and keeps the others. Seed 2 avoids the clash with the stored
    // material where another rule is meant, and the last case keeps alice among the users so that
    // it gets past the check for a foreign pad.
    const std::vector<Case> cases = {
        {"another server", {otherId, {"alice", "bob"}, "https://elsewhere.test", 2}, "s000"},
        {"not a user", {otherId, {"bob", "carol"}, kOrigin, 2}, "s000"},
        {"same material, new id", {otherId, {"alice", "bob"}, kOrigin, 1}, "s001"},
        {"same id, other material", {kPadId, {"alice", "bob"}, kOrigin, 2}, "s002"},
        {"same id and material, other users", {kPadId, {"alice", "carol"}, kOrigin, 1}, "s002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            failure<StateError>([&] { runTask(alice.otp->importPad(padText(c.spec), kPassword, "x")); }),
            tr(c.key));
    }
    // The format name is right but all other fields are missing, so this fails while the text is
    // parsed. The wider error type is enough, as only the refusal matters.
    EXPECT_THROW(runTask(alice.otp->importPad("{\"format\":\"tavik-otp-v1\"}", kPassword, "x")), Error);
    EXPECT_EQ(json::compact(alice.otp->pads()), before);
    EXPECT_EQ(alice.storage->writes, writes);
    EXPECT_TRUE(alice.otp->unlocked().empty());

    // A second, different pad is stored beside the first; a character that would straddle the label's
    // 80-unit limit is left out whole instead of being cut in half.
    runTask(alice.otp->importPad(padText({otherId, {"alice", "bob"}, kOrigin, 3}), kPassword,
                                 std::string(79, 'L') + "\U0001F600x"));
    EXPECT_EQ(alice.otp->pads().size(), 2u);
    // The emoji takes two UTF-16 units, so 79 + 2 = 81 goes past the limit. It is dropped, and the
    // x after it as well, which leaves 79.
    EXPECT_EQ(alice.otp->pads().at(otherId).as_object().at("label").as_string(), std::string(79, 'L'));
}

TEST(OtpController, StoredPadsOpenOnlyForTheirServer) {
    bj::object foreign = storedRecord();
    foreign["server"] = "https://elsewhere.test";
    bj::object serverless = storedRecord();
    serverless.erase("server");
    const std::string serverlessId(32, '5');
    Account alice("alice", {},
                  bj::object{{"pads", bj::object{{kPadId, foreign}, {serverlessId, serverless}}}});
    // Both records carry the same unusable vault. Getting this text and not "Invalid vault" shows
    // that the server is compared before the vault is tried.
    EXPECT_EQ(failure<StateError>([&] { runTask(alice.otp->unlock(kPadId, kPassword)); }),
              "Wrong OTP server");
    // Without a stored server the session's server is assumed, and the vault itself is what fails here.
    EXPECT_EQ(failure<FormatError>([&] { runTask(alice.otp->unlock(serverlessId, kPassword)); }),
              "Invalid vault");
    EXPECT_TRUE(alice.otp->unlocked().empty());
}

TEST(OtpController, SelectionNeedsAPadUserAndSendingNeedsAnOpenedPad) {
    Account alice("alice", {},
                  bj::object{{"pads", bj::object{{kPadId, storedRecord()}}}, {"selected", bj::object{}}});
    // outgoing() throws at once and returns no task, so no runTask is needed. Here the pad exists
    // but no chat has selected it.
    EXPECT_EQ(failure<StateError>([&] { alice.otp->outgoing(kChat); }), tr("s010"));

    const int writes = alice.storage->writes;
    // The peer must be one of the pad's users. A pad that is not stored at all gets the same text.
    EXPECT_EQ(failure<StateError>([&] { runTask(alice.otp->select(kChat, "carol", kPadId)); }), tr("s003"));
    EXPECT_EQ(failure<StateError>([&] { runTask(alice.otp->select(kChat, "bob", std::string(32, '9'))); }),
              tr("s003"));
    EXPECT_EQ(alice.storage->writes, writes);

    // Selecting works on a locked pad and lasts across a new start.
    runTask(alice.otp->select(kChat, "bob", kPadId));
    alice.reopen();
    // The selection is read back from the account file, as the controller that made it is gone.
    EXPECT_EQ(alice.otp->selected(kChat), kPadId);
    // Selected but locked: refused before any request.
    EXPECT_EQ(failure<StateError>([&] { alice.otp->outgoing(kChat); }), tr("s010"));
    // No row may be spent on a message that could not be encrypted, so the refusal has to come
    // before the reservation.
    EXPECT_TRUE(alice.transport->requests.empty());
}

TEST(OtpController, ReservationSendsTheWriterAndRecordsTheStatus) {
    Account alice("alice");
    alice.importAndSelect();
    alice.server->rows = {1};
    alice.send("hello", std::string(32, '1'));

    ASSERT_EQ(alice.transport->requests.size(), 1u);
    const RecordedRequest& request = alice.transport->requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/otp/reserve");
    const std::string writer(alice.otp->pads().at(kPadId).as_object().at("writer_id").as_string());
    // Compared as text, so the order of the keys counts too. "rows" is the size of the pad, not
    // the row asked for; the server chooses that.
    EXPECT_EQ(json::compact(*request.body),
              R"({"chat_id":")" + kChat + R"(","pad_id":")" + kPadId + R"(","rows":4,"writer_id":")" +
                  writer + R"(","client_message_id":")" + std::string(32, '1') + R"("})");
    OtpPadStatus expected;
    // Row 1 of 4 leaves 3. The reservation answer names neither the used count nor the owner of
    // the writer, yet both are expected in the status.
    expected.used = 1;
    expected.remaining = 3;
    expected.writerOwned = true;
    EXPECT_EQ(alice.otp->status().at(kPadId), expected);
    EXPECT_FALSE(alice.otp->lastReserveError().has_value());
}

TEST(OtpController, FailedReservationsExplainThemselvesAndChangeNothing) {
    Account alice("alice");
    alice.importAndSelect();
    // One good reservation first, so that there is a status which the failures could spoil.
    // Without it, at() on the next line would throw.
    alice.send("first", std::string(32, '1'));
    const OtpPadStatus status = alice.otp->status().at(kPadId);
    const std::string module = json::compact(alice.storedModule());

    struct Case {
        const char* name;
        std::function<bj::object()> answer;
        std::string key;
    };
    // Conflict answers are told apart by their code, other server errors share one text, and a
    // lost connection shares its text with answers that hold no usable row.
    const std::vector<Case> cases = {
        {"exhausted", []() -> bj::object { throw ApiException(409, "otp_exhausted"); }, "s004"},
        {"writer conflict", []() -> bj::object { throw ApiException(409, "otp_binding_or_writer_conflict"); },
         "s005"},
        {"other server error", []() -> bj::object { throw ApiException(500, "internal"); }, "s006"},
        {"no connection", []() -> bj::object { throw ConnectionError("offline"); }, "s007"},
        {"time-out", []() -> bj::object { throw TimeoutError("slow"); }, "s007"},
        {"row as text",
         [] {
             // A row is not converted from text, even when the text is a number.
             return bj::object{{"row", "2"}, {"remaining", 2}};
         },
         "s007"},
        {"row as fraction",
         [] {
             // A whole number written as a double is still not an integer in the parsed JSON, so
             // 2.0 is refused while 2 would do.
             return bj::object{{"row", 2.0}, {"remaining", 2}};
         },
         "s007"},
        {"no row",
         [] {
             return bj::object{{"remaining", 2}};
         },
         "s007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda refers to the case of this round. It is replaced in the next round and
        // cleared after the loop.
        alice.server->override = [&c](const RecordedRequest&) { return c.answer(); };
        // The pipeline reports its own exception type. The reason for the user is only found in
        // lastReserveError().
        EXPECT_THROW(alice.send("second", std::string(32, '2')), PipelineException);
        ASSERT_TRUE(alice.otp->lastReserveError().has_value());
        EXPECT_EQ(alice.otp->lastReserveError()->toStdString(), tr(c.key));
        EXPECT_EQ(alice.otp->status().at(kPadId), status);
        EXPECT_EQ(json::compact(alice.storedModule()), module);
        // The next send starts with no reason.
        alice.otp->outgoing(kChat);
        EXPECT_FALSE(alice.otp->lastReserveError().has_value());
    }

    // A message not sent by the account never reaches the server.
    alice.server->override = nullptr;
    const std::size_t requests = alice.transport->requests.size();
    MessagePipeline pipeline = alice.otp->outgoing(kChat);
    // Bob is named as the sender in a pipeline that belongs to alice.
    const MessageContext foreign{kChat, "bob", "alice", std::string(32, '3')};
    EXPECT_THROW(runTask(pipeline.prepare(MessageDraft::fromText("x", "text/plain"), foreign)),
                 PipelineException);
    EXPECT_EQ(alice.transport->requests.size(), requests);
    // No reservation was tried, so there is no reservation error to explain either.
    EXPECT_FALSE(alice.otp->lastReserveError().has_value());
}

TEST(OtpController, RowsAlreadyUsedOrHandedOutAreNeverEncryptedWithAgain) {
    Account alice("alice");
    alice.importAndSelect();
    alice.server->rows = {1};
    const MessageContext first = alice.context(std::string(32, '1'));
    const MessageEnvelope m1 = alice.send("one", first.clientMessageId);

    // Scripts one row and expects the controller to turn it down. Each try uses a new client
    // message id, so only the row can be the cause. The status is copied beforehand, because a
    // refused row must not count as used.
    const auto refused = [&](std::int64_t row, const char* why) {
        SCOPED_TRACE(why);
        alice.server->rows = {row};
        const auto status = alice.otp->status();
        EXPECT_THROW(alice.send("again", ids::newId()), PipelineException);
        ASSERT_TRUE(alice.otp->lastReserveError().has_value());
        EXPECT_EQ(alice.otp->lastReserveError()->toStdString(), tr("s006"));
        EXPECT_EQ(alice.otp->status(), status);
    };
    // Row 1 is not booked or queued at this point. What stops it is the controller's memory of
    // having handed it out.
    refused(1, "handed out earlier in this run");
    refused(0, "below the first row");
    // With four rows this is row 5, one past the end.
    refused(kRows + 1, "beyond the last row");

    // Row 2 goes into the outbox; row 1 gets booked when the sent message is decoded here.
    alice.server->rows = {2};
    MessagePipeline pipeline = alice.otp->outgoing(kChat);
    // Enqueuing keeps the encrypted message in the account file, so row 2 can still be recognised
    // after a new start.
    runTask(alice.client->enqueue("bob", MessageDraft::fromText("two", "text/plain"), pipeline, kChat));
    // Decoding one's own message books its row as well, here as "0:1".
    EXPECT_EQ(runTask(alice.otp->decode(record(m1, first, 1))).text().toStdString(), "one");
    EXPECT_FALSE(alice.booked("0:1").empty());

    // After a new start nothing is remembered in memory, but the account file still tells.
    alice.reopen();
    runTask(alice.otp->unlock(kPadId, kPassword));
    refused(1, "booked");
    refused(2, "queued in the outbox");
    alice.server->rows = {3};
    // Row 3 was neither booked nor queued, so it passes. This shows that the refusals after the
    // new start concern single rows and do not block the pad.
    EXPECT_NO_THROW(alice.send("three", std::string(32, '4')));
}

TEST(OtpController, PeerDecodesOnceBookedRowsAndRefusesTamperedMessages) {
    Account alice("alice");
    Account bob("bob");
    alice.importAndSelect();
    bob.importAndSelect();

    const MessageContext c1 = alice.context(std::string(32, '1'));
    const MessageContext c2 = alice.context(std::string(32, '2'));
    const MessageContext c3 = alice.context(std::string(32, '3'));
    // The three sends get rows 1, 2 and 3 in this order, which the booking keys below count on.
    const bj::object m1 = record(alice.send("hello bob", c1.clientMessageId), c1, 1);
    const bj::object m2 =
        record(alice.send("**bold**", c2.clientMessageId, "text/markdown; charset=utf-8"), c2, 2);
    const bj::object m3 = record(alice.send("{}", c3.clientMessageId, "Application/Json"), c3, 3);

    // Two decodes at once, with slow writes: the bookings are queued, so neither loses the other's row.
    bob.storage->delay = std::chrono::milliseconds(5);
    // These tasks start running as soon as they are created, so both decodes are under way before
    // the first is waited for. Calling runTask on each in turn would never let them overlap.
    auto d1 = bob.otp->decode(m1);
    auto d2 = bob.otp->decode(m2);
    EXPECT_EQ(runTask(std::move(d1)).text().toStdString(), "hello bob");
    EXPECT_EQ(runTask(std::move(d2)).text().toStdString(), "**bold**");
    bob.storage->delay = std::chrono::milliseconds(0);
    // A content type that is not shown as text gives a notice in place of the body, with the type
    // spelled as the sender wrote it.
    EXPECT_EQ(runTask(bob.otp->decode(m3)).text().toStdString(), tr("s014", {"Application/Json"}));
    const std::string booking = bob.booked("0:1");
    // A booking reads sender:client id/hash, with 64 hex digits after the slash. It ties the row
    // to one message, so the same message can be recognised when it comes again.
    EXPECT_TRUE(booking.starts_with("alice:" + c1.clientMessageId + "/")) << booking;
    EXPECT_TRUE(hex::isLowerHex(booking.substr(booking.find('/') + 1), 64));
    EXPECT_FALSE(bob.booked("0:2").empty());
    EXPECT_EQ(json::compact(bob.storedModule().at("pads")), json::compact(bob.otp->pads()));

    // The same message again: decoded, nothing new booked.
    const int writes = bob.storage->writes;
    EXPECT_EQ(runTask(bob.otp->decode(m1)).text().toStdString(), "hello bob");
    EXPECT_EQ(bob.storage->writes, writes);

    // Another installation of alice whose server hands out row 1 again, and the same message on a second row.
    Account alice2("alice");
    alice2.importAndSelect();
    alice2.server->rows = {1, 4};
    const MessageContext other = alice2.context(std::string(32, '5'));
    const bj::object reused = record(alice2.send("row one again", other.clientMessageId), other, 5);
    // Sender and client id equal those of m1, and so does the message id. Only the row differs: 4
    // where bob has booked 1.
    const bj::object twice = record(alice2.send("hello bob", c1.clientMessageId), c1, 6);

    struct Case {
        const char* name;
        bj::object message;
    };
    std::vector<Case> cases;
    cases.push_back({"row already carries another message", reused});
    cases.push_back({"message already booked on another row", twice});
    {
        bj::object moved = m1;
        // The id does not cover the chat, so it stays valid and the refusal has to come from
        // decoding.
        moved["chat_id"] = std::string(32, 'd');
        cases.push_back({"moved to another chat", moved});
    }
    {
        bj::object redirected = m1;
        redirected["client_message_id"] = std::string(32, '7');
        // The id is worked out again to match the new client id. Otherwise the identity check
        // would stop the record before its content was looked at.
        redirected["id"] = messageId("alice", std::string(32, '7'));
        cases.push_back({"moved to another message", redirected});
    }
    {
        bj::object flipped = m1;
        MessageEnvelope envelope = MessageEnvelope::fromJson(m1.at("content").as_object());
        Bytes body = base64::decode(envelope.body);
        // One changed bit is enough. The body is taken out of its base64 form first, so that the
        // result is still valid base64 and fails for its content.
        body[10] ^= 1;
        envelope.body = base64::encode(body);
        flipped["content"] = envelope.toJson();
        cases.push_back({"flipped ciphertext bit", flipped});
    }
    // The pipeline reports every failed row, its booking included, as the transform's decoding failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure<PipelineException>([&] { runTask(bob.otp->decode(c.message)); }),
                  "PipelineException(tavik-otp, decoding_failed)");
    }
    EXPECT_EQ(bob.storage->writes, writes);
    EXPECT_EQ(bob.booked("0:1"), booking);
    // Row 4 stays free: a refused message must not take up a row.
    EXPECT_TRUE(bob.booked("0:4").empty());

    // Refusals that come before any decryption, with their own texts.
    bj::object wrongId = m1;
    wrongId["id"] = std::string(64, '0');
    EXPECT_EQ(failure<StateError>([&] { runTask(bob.otp->decode(wrongId)); }), "Invalid message identity");
    bj::object plain = m1;
    plain["content"].as_object()["transforms"] = bj::array{};
    EXPECT_EQ(failure<StateError>([&] { runTask(bob.otp->decode(plain)); }), tr("s012"));
    bj::object doubled = m1;
    bj::array& transforms = doubled["content"].as_object()["transforms"].as_array();
    // Two pad transforms are refused with the same text as none: decode accepts exactly one.
    transforms.push_back(transforms.front());
    EXPECT_EQ(failure<StateError>([&] { runTask(bob.otp->decode(doubled)); }), tr("s012"));
    // Locking comes last, as the checks above need the open pad. A message booked before still
    // cannot be read without it.
    bob.otp->lock();
    EXPECT_EQ(failure<StateError>([&] { runTask(bob.otp->decode(m1)); }), tr("s013"));
}

TEST(OtpController, ObserveBooksStoredPadMessagesAndRetriesFailures) {
    Account alice("alice");
    alice.importAndSelect();
    const MessageContext c1 = alice.context(std::string(32, '1'));
    const MessageContext c2 = alice.context(std::string(32, '2'));
    const MessageContext c3 = alice.context(std::string(32, '3'));
    // The sequences put m3 before m1 and m2, so the record that fails is met before the one that
    // must be booked.
    bj::object m1 = record(alice.send("one", c1.clientMessageId), c1, 3);
    bj::object m2 = record(alice.send("two", c2.clientMessageId), c2, 4);
    bj::object m3 = record(alice.send("three", c3.clientMessageId), c3, 2);
    m2["metadata_only"] = true;
    m3["id"] = std::string(64, '0');  // fails every time; must not hold up the others
    // An ordinary message without transforms and without a chat id. Observing has to pass over it
    // and go on.
    bj::object cloud{
        {"id", messageId("alice", std::string(32, '9'))},
        {"sequence", 1},
        {"sender_id", "alice"},
        {"recipient_id", "bob"},
        {"client_message_id", std::string(32, '9')},
        {"content",
         bj::object{
             {"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="}, {"transforms", bj::array{}}}}};

    Account bob("bob", bj::array{cloud, m3, m1, m2});
    runTask(bob.otp->observe());  // nothing opened yet
    // Asking for a pad that this account has not stored gives 0 and does not throw.
    EXPECT_EQ(bob.otp->received(kPadId, 0), 0);

    bob.importAndSelect();
    runTask(bob.otp->observe());
    EXPECT_FALSE(bob.booked("0:1").empty());
    EXPECT_TRUE(bob.booked("0:2").empty()) << "metadata-only records are not decoded";
    EXPECT_TRUE(bob.booked("0:3").empty());
    // Of rows 1 to 3 only row 1 counts: the record for row 2 holds metadata only, and the one for
    // row 3 has the wrong id.
    EXPECT_EQ(bob.otp->received(kPadId, 0), 1);

    // Seen messages are not decoded again; after a lock they are, and book nothing new.
    const int writes = bob.storage->writes;
    runTask(bob.otp->observe());
    bob.otp->lock();
    runTask(bob.otp->observe());
    runTask(bob.otp->unlock(kPadId, kPassword));
    runTask(bob.otp->observe());
    // The last round decodes m1 again after the unlock and finds its row booked for this same
    // message. Lock and unlock write nothing either.
    EXPECT_EQ(bob.storage->writes, writes);
    EXPECT_EQ(bob.otp->received(kPadId, 0), 1);
}

TEST(OtpController, RowStatisticsCountHighWaterAndGaps) {
    struct Case {
        const char* name;
        std::vector<int> rows;  // booked rows of direction 0
        int received;
        // One more than the highest booked row, or 1 when nothing is booked. Rows 1, 2, 5 and 9
        // give 10.
        std::int64_t highWater;
        // Unbooked rows below the highest booked one: rows 1, 2, 5 and 9 leave 3 to 4 and 6 to 8.
        // Rows above the highest are not gaps.
        std::string gaps;
    };
    const std::string none = tr("s011");
    std::vector<int> thirteen, twelve;
    // Even rows 2 to 26 leave the thirteen odd gaps 1 to 25. The list stops after twelve and ends
    // in an ellipsis, while exactly twelve gaps are shown without one.
    for (int i = 1; i <= 13; ++i) thirteen.push_back(2 * i);
    for (int i = 1; i <= 12; ++i) twelve.push_back(2 * i);
    const std::vector<Case> cases = {
        {"nothing booked", {}, 0, 1, none},
        {"no gaps", {1, 2, 3}, 3, 4, none},
        {"runs and a single", {1, 2, 5, 9}, 4, 10, "3\u20134, 6\u20138"},
        {"gap at the start", {2}, 1, 3, "1"},
        {"twelve gaps", twelve, 12, 25, "1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23"},
        {"thirteen gaps", thirteen, 13, 27, "1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bj::object received;
        // Several rows lie beyond the record's size of 4. The statistics go by the bookings alone,
        // so this does no harm here.
        for (int row : c.rows) received["0:" + std::to_string(row)] = "alice:x/" + std::string(64, 'a');
        // Bookings of the other direction count for that direction only.
        received["1:7"] = "bob:y/" + std::string(64, 'b');
        Account alice("alice", {}, bj::object{{"pads", bj::object{{kPadId, storedRecord(received)}}}});
        EXPECT_EQ(alice.otp->received(kPadId, 0), c.received);
        EXPECT_EQ(alice.otp->highWater(kPadId, 0), c.highWater);
        EXPECT_EQ(alice.otp->gaps(kPadId, 0).toStdString(), c.gaps);
        EXPECT_EQ(alice.otp->received(kPadId, 1), 1);
        // Row 7 is the only one booked in direction 1, which gives 8 here and a gap from 1 to 6,
        // whatever direction 0 holds.
        EXPECT_EQ(alice.otp->highWater(kPadId, 1), 8);
        EXPECT_EQ(alice.otp->gaps(kPadId, 1).toStdString(), "1\u20136");
    }
}

TEST(OtpController, StatusRequestStoresTheAnswerAndKeepsItOnFailure) {
    Account alice("alice", {}, bj::object{{"pads", bj::object{{kPadId, storedRecord()}}}});
    alice.server->override = [](const RecordedRequest&) {
        return bj::object{
            {"used", 3}, {"remaining", 1}, {"writer_owned", "true"}, {"writer_registered", true}};
    };
    runTask(alice.otp->refreshStatus(kChat, kPadId));
    ASSERT_EQ(alice.transport->requests.size(), 1u);
    EXPECT_EQ(alice.transport->requests[0].path, "/api/v1/otp/status");
    // Unlike a reservation, a status request names no client message id. The pad was never
    // unlocked here, so the status can be asked for with a locked pad.
    EXPECT_EQ(json::compact(*alice.transport->requests[0].body),
              R"({"chat_id":")" + kChat + R"(","pad_id":")" + kPadId + R"(","rows":4,"writer_id":")" +
                  std::string(32, 'e') + R"("})");
    OtpPadStatus expected;
    expected.used = 3;
    expected.remaining = 1;
    expected.writerOwned = false;  // only a JSON true counts
    expected.writerRegistered = true;
    EXPECT_EQ(alice.otp->status().at(kPadId), expected);

    alice.server->override = [](const RecordedRequest&) -> bj::object {
        throw ApiException(503, "unavailable");
    };
    // The server's error reaches the caller unchanged, where a failed reservation comes out as a
    // pipeline error.
    EXPECT_THROW(runTask(alice.otp->refreshStatus(kChat, kPadId)), ApiException);
    EXPECT_EQ(alice.otp->status().at(kPadId), expected);
}

// Drops the result, so that decode fits the table below, whose operations all return nothing.
template <class T>
QCoro::Task<void> ignoreValue(QCoro::Task<T> task) {
    co_await std::move(task);
}

// The pipeline is taken by value and so lives in this coroutine until the message is prepared. A
// reference to the temporary that outgoing() returns would dangle at the first suspension.
QCoro::Task<void> sendThrough(MessagePipeline pipeline, MessageContext context) {
    auto preparing = pipeline.prepare(MessageDraft::fromText("late", "text/plain"), std::move(context));
    co_await std::move(preparing);
}

// The owner may drop the controller (and the client) while an operation waits on a slow disk or server: a row
// booking written during a decode, a reservation of a pipeline handed out, and the rest. Everything still
// runs to its end on the kept-alive objects. Nothing else is queued, so nothing but the operation keeps them.
TEST(OtpController, DroppedControllerFinishesWhatItStarted) {
    Account alice("alice");
    alice.importAndSelect();
    const MessageContext c1 = alice.context(std::string(32, '1'));
    // Used in two ways: passed to decode directly, and stored in bob's account for observe to
    // find.
    const bj::object m1 = record(alice.send("hello bob", c1.clientMessageId), c1, 1);
    const std::string secondPad(32, 'a');

    struct Case {
        const char* name;
        bool slowServer;  // otherwise slow storage
        std::function<QCoro::Task<void>(OtpController&)> start;
        std::function<void(const bj::object& module, const Account& bob)> check;
    };
    const std::vector<Case> cases = {
        {"decode books its row", false, [&](OtpController& o) { return ignoreValue(o.decode(m1)); },
         [](const bj::object& m, const Account&) {
             EXPECT_TRUE(m.at("pads").at(kPadId).at("received").as_object().contains("0:1"));
         }},
        {"observe books stored rows", false, [](OtpController& o) { return o.observe(); },
         [](const bj::object& m, const Account&) {
             EXPECT_TRUE(m.at("pads").at(kPadId).at("received").as_object().contains("0:1"));
         }},
        {"a handed-out pipeline reserves a row", true,
         [](OtpController& o) {
             return sendThrough(o.outgoing(kChat), {kChat, "bob", "alice", std::string(32, '2')});
         },
         [](const bj::object&, const Account& bob) {
             ASSERT_FALSE(bob.transport->requests.empty());
             EXPECT_EQ(bob.transport->requests.front().path, "/api/v1/otp/reserve");
         }},
        {"status", true, [](OtpController& o) { return o.refreshStatus(kChat, kPadId); },
         [](const bj::object&, const Account& bob) {
             ASSERT_FALSE(bob.transport->requests.empty());
             EXPECT_EQ(bob.transport->requests.front().path, "/api/v1/otp/status");
         }},
        {"import seals and stores", false,
         [&](OtpController& o) {
             // Seed 2 is needed because the material of the first pad under a new id would be
             // refused.
             return o.importPad(padText({.id = secondPad, .seed = 2}), kPassword, "second");
         },
         [&](const bj::object& m, const Account&) {
             EXPECT_TRUE(m.at("pads").as_object().contains(secondPad));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh account for each case, since each one ends with client and controller gone.
        Account bob("bob", bj::array{m1});
        // This has to come before the gate is set. Its own writes would otherwise wait at the
        // closed gate and never finish.
        bob.importAndSelect();
        auto gate = Gate::closedShared();
        if (c.slowServer) {
            bob.transport->gate = gate;
        } else {
            bob.storage->gate = gate;
        }

        auto operation = c.start(*bob.otp);
        // Waits until the operation is really held at the gate. Import first seals the pad, so it
        // need not have arrived when start returns.
        ASSERT_TRUE(waitUntil([&] { return gate->arrivals() == 1; }));
        // A weak pointer watches the controller without keeping it alive. After the two resets
        // only the operation itself can hold it.
        std::weak_ptr<OtpController> watch = bob.otp;
        bob.otp.reset();
        bob.client.reset();
        EXPECT_FALSE(watch.expired()) << "nothing kept the controller for its running operation";

        gate->open();
        EXPECT_EQ(errorOf(std::move(operation)), "ok");
        // The finished task was moved into errorOf and is gone by now, so a controller still alive
        // would be held by something else.
        EXPECT_TRUE(watch.expired()) << "the controller outlived its operation";
        // Client and controller no longer exist, so the checks may use only the stored document
        // and the recorded requests.
        c.check(bob.storedModule(), bob);
    }
}

}  // namespace
}  // namespace tavik::test
