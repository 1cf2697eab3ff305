/*
 * Drives ReliableClient through a fake storage and a fake transport and checks the stored text,
 * the requests made and the revision after each step. The usual path is load, enqueue into the
 * outbox, flush, which posts entries and puts acknowledgements in their place, and synchronize,
 * which takes pages from the server and moves the cursor. The fixture's log plays the server's
 * history, so posted messages come back in later pages. Gates hold a fake disk or server still
 * while further operations are queued, which makes their order and independence visible.
 */
#include "message_pipeline/client/reliable_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/error_of.h"
#include "support/fake_client_ports.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/watch.h"

namespace tavik {
namespace {

using test::errorOf;
using test::runTask;

// Chat and attachment ids are 32 lowercase hex characters; the same length in capitals is refused
// by enqueue.
const std::string kChat(32, 'c');
const std::string kAttachment(32, 'a');

// Holds the four members that the sync and history tests work with. It has no chat_id, so a record
// stands for a direct message between the two users.
boost::json::object record(const std::string& id, std::int64_t sequence, const std::string& sender = "bob",
                           const std::string& recipient = "me") {
    return boost::json::object{
        {"id", id}, {"sequence", sequence}, {"sender_id", sender}, {"recipient_id", recipient}};
}

// A prepared attachment whose id and chat_id must equal those given to enqueue, or the call fails
// with "Invalid prepared attachment". The data "AA==" decodes to one byte, which agrees with the
// size of 1.
boost::json::object upload(const std::string& id, const std::string& chat) {
    return boost::json::object{
        {"id", id},      {"chat_id", chat}, {"kind", "file"}, {"size", 1}, {"sha256", std::string(64, '0')},
        {"data", "AA=="}};
}

MessageDraft text(const std::string& s) {
    return MessageDraft::fromText(s, "text/plain; charset=utf-8");
}

// Holds the two fakes and the client under test. The members are initialised in the order they are
// declared, and makeClient() hands storage and transport to the client, so both have to stand
// before it. Tests replace the fakes between cases by assigning new ones and then making a new
// client, because an existing client keeps those it was created with.
class ReliableClientTest : public ::testing::Test {
protected:
    std::shared_ptr<test::FakeClientStorage> storage = std::make_shared<test::FakeClientStorage>();
    std::shared_ptr<test::FakeMessageTransport> transport = std::make_shared<test::FakeMessageTransport>();
    std::shared_ptr<ReliableClient> client = makeClient();

    // The one transport object is passed for both transport parameters. Calling this again over
    // the same storage acts as a restart: the new client knows nothing until it loads what the
    // last one stored.
    std::shared_ptr<ReliableClient> makeClient() {
        return ReliableClient::create(storage, transport, transport, "me");
    }
    void load() { runTask(client->load()); }
    // Queues a message without posting it and returns its client message id, which the tests later
    // look for in requests and in the outbox.
    std::string send(const std::string& recipient, const std::string& chat = "") {
        return runTask(client->enqueue(recipient, text("hi"), MessagePipeline(), chat));
    }
    // Reads the text in storage and not the client's memory, so it shows what was really written.
    // Something must have been stored first, since the optional is dereferenced unchecked.
    boost::json::array stored(const char* key) {
        return json::parseObject(*storage->stored).at(key).as_array();
    }

    // Answers POST /api/v1/messages with a faithful acknowledgement and sync pages from `log`.
    std::vector<boost::json::object> log;
    // Paging stops at the first record past a full page, so the log has to stay in ascending
    // sequence. A test that adds records by hand numbers them from log.size() + 1, the number the
    // next acknowledgement would get. Other requests get a 404.
    void serve() {
        transport->handler = [this](const test::RecordedRequest& r) -> boost::json::object {
            if (r.method == "POST" && r.path == "/api/v1/messages") {
                // The acknowledgement starts as a copy of what was posted, so sender, recipient,
                // chat and client message id agree with the entry. Its content is dropped, and an
                // id and a sequence are added.
                auto ack = r.body->as_object();
                ack.erase("content");
                ack["id"] = "ack-" + std::string(ack.at("client_message_id").as_string());
                ack["sequence"] = static_cast<std::int64_t>(log.size() + 1);
                log.push_back(ack);
                return {{"message", ack}};
            }
            std::smatch m;
            // The limit is fixed at 100 here, so a client asking for smaller pages would get the
            // 404 below. The optional last group matches requests with and without metadata.
            const std::regex sync(
                R"(/api/v1/messages\?after=(\d+)&limit=100&chats=1&communities=1(&metadata=1)?)");
            if (r.method == "GET" && std::regex_match(r.path, m, sync)) {
                const std::int64_t after = std::stoll(m[1]);
                boost::json::array page;
                std::int64_t next = after;
                bool more = false;
                for (const auto& rec : log) {
                    const auto seq = rec.at("sequence").as_int64();
                    if (seq <= after) continue;
                    // More is reported once a 101st record is found. With exactly 100 records left
                    // the page is full and has_more stays false; with none left the cursor is
                    // returned as it came.
                    if (page.size() == 100) {
                        more = true;
                        break;
                    }
                    page.push_back(rec);
                    next = seq;
                }
                return {{"next_cursor", next}, {"messages", page}, {"has_more", more}};
            }
            throw ApiException(404, "not_found");
        };
    }
};

TEST_F(ReliableClientTest, NewAccountLoadsWithoutWriting) {
    load();
    // The text shows the key order of a new document, which later writes keep. Loading alone
    // creates it in memory and leaves the storage empty.
    EXPECT_EQ(json::compact(client->snapshot()),
              R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"me"})");
    EXPECT_EQ(client->revision(), 1);
    EXPECT_EQ(storage->writes, 0);
    EXPECT_FALSE(storage->stored.has_value());
}

TEST_F(ReliableClientTest, RefusesStoredDocumentsItCannotTrustAndNeverWritesOverThem) {
    // In turn: a negative cursor, a fractional one, no outbox, an outbox of the wrong type,
    // another user's document, another version, and no user at all.
    const char* bad[] = {
        R"({"version":1,"cursor":-1,"outbox":[],"messages":[],"user_id":"me"})",
        R"({"version":1,"cursor":1.5,"outbox":[],"messages":[],"user_id":"me"})",
        R"({"version":1,"cursor":0,"messages":[],"user_id":"me"})",
        R"({"version":1,"cursor":0,"outbox":{},"messages":[],"user_id":"me"})",
        R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"eve"})",
        R"({"version":2,"cursor":0,"outbox":[],"messages":[],"user_id":"me"})",
        R"({"version":1,"cursor":0,"outbox":[],"messages":[]})",
    };
    for (const char* document : bad) {
        SCOPED_TRACE(document);
        storage->stored = document;
        client = makeClient();
        EXPECT_EQ(errorOf(client->load()), "Invalid local state; refusing to overwrite");
        // A failed load leaves the client unloaded, and each operation that could write refuses to
        // start. This keeps an empty state from replacing a document that may still be of use.
        EXPECT_EQ(errorOf(client->saveModuleState("m", {{"a", 1}})), "Client not loaded");
        EXPECT_EQ(errorOf(client->enqueue("bob", text("x"), MessagePipeline(), "")), "Client not loaded");
        EXPECT_EQ(errorOf(client->synchronize()), "Client not loaded");
        EXPECT_EQ(*storage->stored, document);
        EXPECT_EQ(storage->writes, 0);
    }
}

TEST_F(ReliableClientTest, KeepsKeyOrderAndUnknownKeysThroughCommits) {
    storage->stored =
        R"({"zeta":{"b":1,"a":2.5},"version":1,"user_id":"me","cursor":3,"outbox":[],)"
        R"("messages":[{"sequence":3,"id":"m1","extra":{"y":1,"x":[true,null]}}],"modules":{"z":{"k":1}}})";
    load();
    runTask(client->saveModuleState("a", {{"v", 1}}));
    // The double 2.5 comes back as 2.5E0, the form Boost.JSON writes, while its value stays the
    // same. Unknown keys keep their places, and the new module is added after the one already
    // there.
    EXPECT_EQ(*storage->stored,
              R"({"zeta":{"b":1,"a":2.5E0},"version":1,"user_id":"me","cursor":3,"outbox":[],)"
              R"("messages":[{"sequence":3,"id":"m1","extra":{"y":1,"x":[true,null]}}],)"
              R"("modules":{"z":{"k":1},"a":{"v":1}}})");
    EXPECT_EQ(json::compact(client->snapshot()), *storage->stored);
    EXPECT_EQ(json::compact(client->moduleSnapshot("z")), R"({"k":1})");
    // A module without a saved state reads as an empty object, not as an error.
    EXPECT_TRUE(client->moduleSnapshot("missing").empty());
}

// A small history is taken apart at once, a large one on a worker; either way every message comes back as
// stored, in order, and the document is written back byte for byte.
TEST_F(ReliableClientTest, StoredHistoriesOfAnySizeLoadAndWriteBackUnchanged) {
    for (const int count : {1, 255, 256, 1000}) {
        SCOPED_TRACE(count);
        std::string messages;
        for (int i = 1; i <= count; ++i) {
            if (i > 1) messages += ",";
            messages += R"({"sequence":)" + std::to_string(i) + R"(,"id":"m)" + std::to_string(i) +
                        R"(","content":{"body":"aGk=","transforms":[{"name":"dh"}]},"score":1.5E0})";
        }
        // The score in each message is already spelled 1.5E0, as the serializer writes it; spelled
        // 1.5 it would come back different and the comparison of bytes could not hold. With
        // "modules" last, the save changes nothing before it.
        const std::string head = R"({"version":1,"user_id":"me","cursor":3,"outbox":[],"messages":[)";
        storage = std::make_shared<test::FakeClientStorage>();
        storage->stored = head + messages + R"(],"modules":{}})";
        client = makeClient();
        load();
        ASSERT_EQ(client->document().messages().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(json::requireInt(client->document().messages().back().value().as_object(), "sequence"), count);
        runTask(client->saveModuleState("a", {{"v", 1}}));
        EXPECT_EQ(*storage->stored, head + messages + R"(],"modules":{"a":{"v":1}}})");
    }
}

TEST_F(ReliableClientTest, SaveModuleStateWritesOnlyWhatChanges) {
    load();
    runTask(client->saveModuleState("directory-v1", {{"chats", boost::json::array()}}));
    EXPECT_EQ(storage->writes, 1);
    EXPECT_EQ(client->revision(), 2);

    // The state is compared before anything is written, so an equal one costs neither a write nor
    // a revision.
    runTask(client->saveModuleState("directory-v1", {{"chats", boost::json::array()}}));
    EXPECT_EQ(storage->writes, 1) << "an equal state was written";
    EXPECT_EQ(client->revision(), 2);

    // Same content, other key order: a change by textual comparison.
    runTask(client->saveModuleState("m", {{"a", 1}, {"b", 2}}));
    runTask(client->saveModuleState("m", {{"b", 2}, {"a", 1}}));
    // One write for the directory and two for "m": the second order of its keys counts as a
    // change.
    EXPECT_EQ(storage->writes, 3);

    // A module state that is not an object cannot be read as one, but a save replaces it like any other
    // value.
    storage->stored =
        R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"me","modules":{"m":[1]}})";
    client = makeClient();
    load();
    EXPECT_THROW(client->moduleSnapshot("m"), TypeError);
    EXPECT_EQ(errorOf(client->saveModuleState("m", {{"a", 1}})), "ok");
    EXPECT_EQ(json::compact(client->moduleSnapshot("m")), R"({"a":1})");
    EXPECT_EQ(json::compact(json::parseObject(*storage->stored).at("modules")), R"({"m":{"a":1}})");
}

TEST_F(ReliableClientTest, SaveModuleStateDropsOrphanUploadsAndDiscardedChats) {
    const std::string other(32, 'd');
    const std::string a2(32, 'b');
    // The upload under the key of f's belongs to no outbox entry, as the outbox is empty.
    storage->stored = json::compact(boost::json::object{
        {"version", 1},
        {"cursor", 0},
        {"outbox", boost::json::array()},
        {"messages", boost::json::array()},
        {"user_id", "me"},
        {"modules", {{"m", {{"v", 1}}}}},
        {"attachment_uploads", {{"ffffffffffffffffffffffffffffffff", upload(std::string(32, 'f'), kChat)}}}});
    load();
    // Equal state, but an upload without its entry: written, and the upload goes.
    runTask(client->saveModuleState("m", {{"v", 1}}));
    EXPECT_EQ(storage->writes, 1);
    EXPECT_TRUE(json::parseObject(*storage->stored).at("attachment_uploads").as_object().empty());

    // Two entries go to kChat, each with an upload, one goes to another chat and one has no chat.
    // Discarding kChat has to take out the first and third with their uploads and leave the others
    // in order.
    const std::string first = runTask(
        client->enqueue("bob", text("1"), MessagePipeline(), kChat, kAttachment, upload(kAttachment, kChat)));
    const std::string second = send("bob", other);
    const std::string third =
        runTask(client->enqueue("bob", text("3"), MessagePipeline(), kChat, a2, upload(a2, kChat)));
    const std::string fourth = send("carol");
    runTask(client->saveModuleState("m", {{"v", 1}}, {"@" + kChat}));

    // The saved state equals the stored one, so the discarded conversation is the reason for this
    // write. A chat is named by "@" and its id, which sets it apart from a conversation named by
    // its recipient.
    const auto doc = json::parseObject(*storage->stored);
    const auto& outbox = doc.at("outbox").as_array();
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0].at("client_message_id").as_string(), second);
    EXPECT_EQ(outbox[1].at("client_message_id").as_string(), fourth);
    EXPECT_TRUE(doc.at("attachment_uploads").as_object().empty());
    (void)first;
    (void)third;
}

TEST_F(ReliableClientTest, EnqueueRefusesBadArguments) {
    load();
    struct Case {
        std::string recipient;
        std::string chat;
        std::string attachment;
        std::optional<boost::json::object> upload;
        std::string error;
    };
    // A recipient may have up to 128 characters: 128 pass and 129 do not. An attachment needs an
    // upload with the same id and the same chat, where two empty chats count as equal. An upload
    // without an attachment id has an error of its own.
    const std::vector<Case> cases = {
        {std::string(129, 'b'), "", "", std::nullopt, "Invalid recipient"},
        {"_bob", "", "", std::nullopt, "Invalid recipient"},
        {"", "", "", std::nullopt, "Invalid recipient"},
        {std::string(128, 'b'), "", "", std::nullopt, "ok"},
        {"community:" + kChat, kChat, "", std::nullopt, "ok"},
        {"bob", std::string(32, 'C'), "", std::nullopt, "Invalid chat"},
        {"bob", kChat, kAttachment, upload(kAttachment, std::string(32, 'e')), "Invalid prepared attachment"},
        {"bob", kChat, kAttachment, std::nullopt, "Invalid prepared attachment"},
        {"bob", kChat, kAttachment, upload(std::string(32, 'e'), kChat), "Invalid prepared attachment"},
        {"bob", kChat, std::string(32, 'A'), upload(std::string(32, 'A'), kChat),
         "Invalid prepared attachment"},
        {"bob", "", kAttachment, upload(kAttachment, ""), "ok"},
        {"bob", kChat, "", upload(kAttachment, kChat), "Missing attachment ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipient + " " + c.chat + " " + c.attachment);
        // All cases run on one client, so accepted messages stay in its outbox; a refused call
        // must not disturb the ones after it.
        EXPECT_EQ(errorOf(client->enqueue(c.recipient, text("x"), MessagePipeline(), c.chat, c.attachment,
                                          c.upload)),
                  c.error);
    }
}

TEST_F(ReliableClientTest, EnqueueAppendsInCallOrderAndStoresTheEnvelope) {
    load();
    // Both calls are made before either result is awaited, so the order in the outbox comes from
    // the calls and not from the waiting.
    auto first = client->enqueue("bob", text("one"), MessagePipeline(), "");
    auto second = client->enqueue("bob", text("two"), MessagePipeline(), kChat);
    const std::string id1 = runTask(std::move(first));
    const std::string id2 = runTask(std::move(second));
    EXPECT_TRUE(std::regex_match(id1, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(id1, id2);
    const auto outbox = stored("outbox");
    ASSERT_EQ(outbox.size(), 2u);
    // The whole entry is compared as text: a message without a chat has no chat_id member at all,
    // and the body is the base64 of the plain bytes.
    EXPECT_EQ(json::compact(outbox[0]),
              R"({"sender_id":"me","recipient_id":"bob","client_message_id":")" + id1 +
                  R"(","content":{"version":1,"content_type":"text/plain; charset=utf-8","body":")" +
                  base64::encode(asBytes("one")) + R"(","transforms":[]}})");
    EXPECT_EQ(outbox[1].at("chat_id").as_string(), kChat);
    // Revision 1 comes from loading and each enqueue adds one: 1 + 2 = 3.
    EXPECT_EQ(client->revision(), 3);
}

TEST_F(ReliableClientTest, FailuresLeaveStateAndRevisionAlone) {
    load();
    storage->failWrites = true;
    EXPECT_EQ(errorOf(client->enqueue("bob", text("x"), MessagePipeline(), "")), "disk full");
    // The entry must not remain in memory when the disk refuses it, or the caller would be told of
    // a failure and the message could still be sent later.
    EXPECT_EQ(client->revision(), 1);
    EXPECT_TRUE(client->snapshot().at("outbox").as_array().empty());

    storage->failWrites = false;
    // The body has 65'536 + 1 bytes. It fails in the pipeline, before the storage is asked to
    // write, even though the disk works again.
    EXPECT_EQ(
        errorOf(client->enqueue("bob", MessageDraft(Bytes(65537, 'a'), "text/plain"), MessagePipeline(), "")),
        "PipelineException(size, payload_too_large)");
    EXPECT_EQ(storage->writes, 0);
}

TEST_F(ReliableClientTest, FlushSendsInOrderAndReplacesEntriesByAcknowledgements) {
    load();
    serve();
    EXPECT_EQ(errorOf(client->flush()), "ok");
    EXPECT_TRUE(transport->requests.empty()) << "an empty outbox made a request";

    // The first entry carries an attachment and the second does not, so two posts go with a single
    // upload.
    const std::string id1 = runTask(
        client->enqueue("bob", text("1"), MessagePipeline(), kChat, kAttachment, upload(kAttachment, kChat)));
    const std::string id2 = send("carol");
    runTask(client->flush());
    ASSERT_EQ(transport->requests.size(), 2u);
    EXPECT_EQ(transport->requests[0].body->at("client_message_id").as_string(), id1);
    EXPECT_EQ(transport->uploads.size(), 1u);
    const auto doc = client->snapshot();
    // Entry and upload leave the document together once the acknowledgement has arrived, and the
    // acknowledgement itself becomes the message.
    EXPECT_TRUE(doc.at("outbox").as_array().empty());
    EXPECT_TRUE(doc.at("attachment_uploads").as_object().empty());
    ASSERT_EQ(doc.at("messages").as_array().size(), 2u);
    EXPECT_EQ(doc.at("messages").as_array()[1].at("id").as_string(), "ack-" + id2);
    // The acknowledgements have sequences 1 and 2, but others' messages could lie before them;
    // moving the cursor here would skip those, so that is left to synchronize.
    EXPECT_EQ(doc.at("cursor").as_int64(), 0) << "a flush moved the cursor";
}

// Held changes (a poll cycle's flush, sync and module saves) are what every later change builds on, yet they
// stay off the file and out of sight until one write takes them all: writeHeld, or any change asked for now.
TEST_F(ReliableClientTest, HeldChangesShowOnlyOnceOneWriteHasTakenThemAll) {
    load();
    serve();
    // This is an ordinary enqueue, so it accounts for the first write and for revision 2.
    send("bob");
    // With one record already in the log, the acknowledgement of the flush gets sequence 2. The
    // sync then returns both, which gives two messages and a cursor of 2.
    log.push_back(record("in1", 1));
    // Counts in the snapshot, the state as last written. latest() shows the held changes as well,
    // and the two are compared below.
    const auto shown = [&](const char* key) { return client->snapshot().at(key).as_array().size(); };

    runTask(client->flush(WriteMode::held));
    runTask(client->synchronize(WriteMode::held));
    runTask(client->saveModuleState("m", {{"v", 1}}, {}, WriteMode::held));
    runTask(client->saveModuleState("m", {{"v", 2}}, {}, WriteMode::held));
    // Four held changes later the count is still the one write of the enqueue, and the snapshot
    // still lists its entry although the server has taken it.
    EXPECT_EQ(storage->writes, 1);
    EXPECT_EQ(client->revision(), 2);
    EXPECT_EQ(shown("outbox"), 1u);
    EXPECT_EQ(shown("messages"), 0u);
    EXPECT_TRUE(client->moduleSnapshot("m").empty());
    EXPECT_TRUE(client->latest().outbox().empty());
    EXPECT_EQ(client->latest().messages().size(), 2u);

    runTask(client->writeHeld());
    EXPECT_EQ(storage->writes, 2);
    // A flush, a sync and two module saves become visible together and count as one revision.
    EXPECT_EQ(client->revision(), 3);
    EXPECT_EQ(json::compact(client->snapshot()), *storage->stored);
    EXPECT_EQ(shown("outbox"), 0u);
    EXPECT_EQ(shown("messages"), 2u);
    EXPECT_EQ(client->snapshot().at("cursor").as_int64(), 2);
    EXPECT_EQ(client->moduleSnapshot("m").at("v").as_int64(), 2);
    runTask(client->writeHeld());
    EXPECT_EQ(storage->writes, 2) << "nothing held, yet written";

    // A failed write keeps them held for the next one.
    log.push_back(record("in2", 3));
    runTask(client->synchronize(WriteMode::held));
    storage->failWrites = true;
    // After the failure the snapshot still has two messages while the third stays held, ready for
    // the next attempt.
    EXPECT_EQ(errorOf(client->writeHeld()), "disk full");
    EXPECT_EQ(shown("messages"), 2u);
    EXPECT_TRUE(client->holdsChanges());
    storage->failWrites = false;

    // Changes asked for now take the held ones along, and are on disk when they complete.
    struct Case {
        const char* name;
        std::function<void(const boost::json::object& arrived)> change;
    };
    // The second and third changes ask for something that is held already but not yet on disk.
    // Compared with the held state they change nothing, yet they must cause a write, because the
    // caller takes their completion to mean that it is stored.
    const Case cases[] = {
        {"enqueue", [&](const boost::json::object&) { send("carol"); }},
        {"a history page held only",
         [&](const boost::json::object& arrived) { runTask(client->importHistory("bob", {arrived})); }},
        {"a module state held already", [&](const boost::json::object&) {
             runTask(client->saveModuleState("m", {{"v", 3}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbering from the log's size keeps its sequences without gaps: with three records in it
        // the next is 4.
        const auto sequence = static_cast<std::int64_t>(log.size() + 1);
        log.push_back(record("in" + std::to_string(sequence), sequence));
        runTask(client->synchronize(WriteMode::held));
        runTask(client->saveModuleState("m", {{"v", 3}}, {}, WriteMode::held));
        const int writes = storage->writes;
        c.change(log.back());
        // Exactly one write: the held changes and the one asked for now go to disk together, not
        // one after the other.
        EXPECT_EQ(storage->writes, writes + 1);
        EXPECT_FALSE(client->holdsChanges());
        EXPECT_EQ(json::compact(client->snapshot()), *storage->stored);
        EXPECT_EQ(shown("messages"), log.size());
        EXPECT_EQ(client->moduleSnapshot("m").at("v").as_int64(), 3);
    }
}

TEST_F(ReliableClientTest, FailedPostKeepsTheEntryFirstAndRetriesItsUpload) {
    load();
    // No handler is set yet, so the first flush fails with the fake's "no server". The attachment
    // lets the test see whether its upload survives the failed post.
    const std::string id1 = runTask(
        client->enqueue("bob", text("1"), MessagePipeline(), kChat, kAttachment, upload(kAttachment, kChat)));
    send("carol");
    // The network drops the first post.
    EXPECT_EQ(errorOf(client->flush()), "no server");
    // The failed post is counted too, so a single request means that the entry to carol was not
    // tried.
    EXPECT_EQ(transport->requests.size(), 1u) << "later entries did not wait";
    EXPECT_EQ(stored("outbox")[0].at("client_message_id").as_string(), id1);
    EXPECT_TRUE(
        json::parseObject(*storage->stored).at("attachment_uploads").as_object().contains(kAttachment));

    serve();
    runTask(client->flush());
    // One upload belongs to each of the two flushes: the first went out ahead of the post that
    // failed, and the retry sends it again along with the entry.
    EXPECT_EQ(transport->uploads.size(), 2u) << "the upload was not retried with the entry";
    EXPECT_TRUE(stored("outbox").empty());
}

TEST_F(ReliableClientTest, ARecipientWhoRefusesTheUserHoldsBackOnlyHisConversation) {
    load();
    serve();
    // A copy of the serving handler, so that the wrapper below can pass on the requests it does
    // not refuse itself.
    auto answering = transport->handler;
    bool blocked = true;
    // The flag is captured by reference; clearing it later lifts the refusal without changing this
    // handler.
    transport->handler = [&](const test::RecordedRequest& r) -> boost::json::object {
        if (blocked && r.method == "POST" && r.body->at("recipient_id").as_string() == "bob")
            throw ApiException(403, "user_blocked");
        return answering(r);
    };
    const std::string toBob1 = send("bob");
    const std::string toCarol = send("carol");
    const std::string toBob2 = send("bob");
    const std::string inChat = send("dave", kChat);

    // The other conversations go; bob's entries wait in their order, and the refusal is still reported.
    EXPECT_EQ(errorOf(client->flush()), "API 403: user_blocked");
    // The requests are bob's first entry, carol's and the one in dave's chat. Bob's second is
    // passed over, since sending it after the refused first would put his messages out of order.
    ASSERT_EQ(transport->requests.size(), 3u) << "bob's second entry was tried after his first was refused";
    EXPECT_EQ(transport->requests[1].body->at("client_message_id").as_string(), toCarol);
    EXPECT_EQ(transport->requests[2].body->at("client_message_id").as_string(), inChat);
    auto outbox = stored("outbox");
    ASSERT_EQ(outbox.size(), 2u);
    EXPECT_EQ(outbox[0].at("client_message_id").as_string(), toBob1);
    EXPECT_EQ(outbox[1].at("client_message_id").as_string(), toBob2);
    // A direct conversation goes by its recipient's name, with the server's error code as the
    // reason.
    EXPECT_EQ(client->refusedConversations(), (std::map<std::string, std::string>{{"bob", "user_blocked"}}));

    // Any other failure still stops the flush where it happens.
    transport->handler = [](const test::RecordedRequest&) -> boost::json::object {
        throw ApiException(500, "server_error");
    };
    send("carol");
    // A server error says nothing about one conversation, so nothing behind the failing entry is
    // sent. The outbox holds bob's two entries and carol's new one.
    EXPECT_EQ(errorOf(client->flush()), "API 500: server_error");
    EXPECT_EQ(stored("outbox").size(), 3u);

    blocked = false;
    transport->handler = [&](const test::RecordedRequest& r) { return answering(r); };
    runTask(client->flush());
    EXPECT_TRUE(stored("outbox").empty());
    EXPECT_TRUE(client->refusedConversations().empty());
    ASSERT_GE(transport->requests.size(), 3u);
    // Counted from the end, so the result does not depend on the requests of the failed flushes.
    // The last three posts are bob's first, bob's second and carol's.
    const auto n = transport->requests.size();
    EXPECT_EQ(transport->requests[n - 3].body->at("client_message_id").as_string(), toBob1);
    EXPECT_EQ(transport->requests[n - 2].body->at("client_message_id").as_string(), toBob2);
}

// A chat that no longer takes the user's messages refuses them for good: its entries wait, named with the
// refusal, and everyone else's still go.
TEST_F(ReliableClientTest, AChatThatRefusesTheUserHoldsBackOnlyItsOwnEntries) {
    load();
    serve();
    auto answering = transport->handler;
    transport->handler = [&](const test::RecordedRequest& r) -> boost::json::object {
        // Direct messages are posted without a chat_id, so its presence tells chat messages apart
        // here.
        if (r.method == "POST" && r.body->as_object().contains("chat_id")) throw ApiException(403, "not_member");
        return answering(r);
    };
    const std::string inChat = send("dave", kChat);
    const std::string toCarol = send("carol");
    EXPECT_EQ(errorOf(client->flush()), "API 403: not_member");
    ASSERT_EQ(transport->requests.size(), 2u);
    EXPECT_EQ(transport->requests[1].body->at("client_message_id").as_string(), toCarol);
    const auto outbox = stored("outbox");
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].at("client_message_id").as_string(), inChat);
    // The entry was addressed to dave, but the refusal is filed under the chat. A direct message
    // to dave would be another conversation and is not held back by this.
    EXPECT_EQ(client->refusedConversations(), (std::map<std::string, std::string>{{"@" + kChat, "not_member"}}));
}

TEST_F(ReliableClientTest, AcknowledgementMustMatchTheEntry) {
    struct Case {
        const char* name;
        std::function<void(boost::json::object&)> change;
        std::string chat;
        std::string expected;
    };
    // A missing chat is matched by a chat_id that is absent, null or empty, and by no other kind
    // of value. Sender, recipient and client message id must be present and equal; otherwise a
    // foreign answer could remove an entry that was never delivered.
    const std::vector<Case> cases = {
        {"faithful", [](auto&) {}, "", "ok"},
        {"null chat id matches none", [](auto& a) { a["chat_id"] = nullptr; }, "", "ok"},
        {"empty chat id matches none", [](auto& a) { a["chat_id"] = ""; }, "", "ok"},
        {"a number is no missing chat id", [](auto& a) { a["chat_id"] = 0; }, "",
         "Unexpected send acknowledgement"},
        {"nor is an object", [](auto& a) { a["chat_id"] = boost::json::object(); }, "",
         "Unexpected send acknowledgement"},
        {"a chat id where there was none", [](auto& a) { a["chat_id"] = kChat; }, "",
         "Unexpected send acknowledgement"},
        {"another chat", [](auto& a) { a["chat_id"] = std::string(32, 'e'); }, kChat,
         "Unexpected send acknowledgement"},
        {"another sender", [](auto& a) { a["sender_id"] = "eve"; }, "", "Unexpected send acknowledgement"},
        {"another recipient", [](auto& a) { a["recipient_id"] = "eve"; }, "",
         "Unexpected send acknowledgement"},
        {"another message", [](auto& a) { a["client_message_id"] = std::string(32, '0'); }, "",
         "Unexpected send acknowledgement"},
        {"missing sender", [](auto& a) { a.erase("sender_id"); }, "", "Unexpected send acknowledgement"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the storage gives each case a new account, so no entry of a failed case is left
        // in the outbox.
        storage->stored.reset();
        client = makeClient();
        load();
        send("bob", c.chat);
        // The answer is the posted entry with one thing changed, so a failure can be put down to
        // that change alone.
        transport->handler = [&c](const test::RecordedRequest& r) -> boost::json::object {
            auto ack = r.body->as_object();
            ack["id"] = "x";
            ack["sequence"] = 1;
            c.change(ack);
            return {{"message", ack}};
        };
        EXPECT_EQ(errorOf(client->flush()), c.expected);
        // With a wrong acknowledgement the entry stays queued, and a later flush can try it again.
        EXPECT_EQ(client->snapshot().at("outbox").as_array().size(), c.expected == "ok" ? 0u : 1u);
    }
}

TEST_F(ReliableClientTest, SynchronizeChecksEveryPageAgainstTheCursor) {
    const std::string community = "community:" + kChat;
    struct Case {
        const char* name;
        std::int64_t cursor;
        std::string answer;
        std::string expected;
        std::int64_t cursorAfter;
    };
    auto rec = [](int seq, std::string sender = "bob", std::string recipient = "me") {
        return json::compact(record("m" + std::to_string(seq), seq, sender, recipient));
    };
    // Neither sender nor recipient is the user here. The record is accepted as a community
    // message: its recipient is "community:" followed by its own chat id.
    const std::string communityRecord = json::compact(boost::json::object{{"id", "g"},
                                                                          {"sequence", 5},
                                                                          {"sender_id", "zed"},
                                                                          {"recipient_id", community},
                                                                          {"chat_id", kChat},
                                                                          {"chat_type", "group"}});
    // The rules for a page at cursor 4: sequences rise, lie above 4 and do not pass next_cursor,
    // and next_cursor equals the last of them. So 5 and 7 to 7 is fine although 6 is missing, 5
    // and 7 to 8 is not, and an empty page must leave the cursor where it is. A page that promises
    // more without moving on would be asked for without end.
    const std::vector<Case> cases = {
        {"up to date", 0, R"({"next_cursor":0,"messages":[],"has_more":false})", "ok", 0},
        {"stands still with more", 4, R"({"next_cursor":4,"messages":[],"has_more":true})",
         "Invalid sync cursor", 4},
        {"goes back", 4, R"({"next_cursor":3,"messages":[],"has_more":false})", "Invalid sync cursor", 4},
        {"5 and 7 to 7", 4,
         R"({"next_cursor":7,"messages":[)" + rec(5) + "," + rec(7) + R"(],"has_more":false})", "ok", 7},
        {"5 and 7 to 8", 4,
         R"({"next_cursor":8,"messages":[)" + rec(5) + "," + rec(7) + R"(],"has_more":false})",
         "Cursor does not match saved messages", 4},
        {"7 then 5", 4, R"({"next_cursor":7,"messages":[)" + rec(7) + "," + rec(5) + R"(],"has_more":false})",
         "Invalid sync page", 4},
        {"at the cursor", 4,
         R"({"next_cursor":5,"messages":[)" + rec(4) + "," + rec(5) + R"(],"has_more":false})",
         "Invalid sync page", 4},
        {"past next cursor", 4, R"({"next_cursor":5,"messages":[)" + rec(6) + R"(],"has_more":false})",
         "Invalid sync page", 4},
        {"a third user's message", 4,
         R"({"next_cursor":5,"messages":[)" + rec(5, "eve", "zed") + R"(],"has_more":false})",
         "Invalid sync page", 4},
        {"my own sent message", 4,
         R"({"next_cursor":5,"messages":[)" + rec(5, "me", "zed") + R"(],"has_more":false})", "ok", 5},
        {"a community message", 4,
         R"({"next_cursor":5,"messages":[)" + communityRecord + R"(],"has_more":false})", "ok", 5},
        {"empty page moving the cursor", 4, R"({"next_cursor":6,"messages":[],"has_more":false})",
         "Cursor does not match saved messages", 4},
        {"cursor as a string", 4, R"({"next_cursor":"5","messages":[],"has_more":false})",
         "Expected integer for next_cursor", 4},
        {"sequence as a double", 4,
         R"({"next_cursor":5,"messages":[{"id":"x","sequence":5.0,"sender_id":"bob","recipient_id":"me"}],"has_more":false})",
         "Expected integer for sequence", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storage->stored = R"({"version":1,"cursor":)" + std::to_string(c.cursor) +
                          R"(,"outbox":[],"messages":[],"user_id":"me"})";
        // The fake storage is shared by all cases, so its counter starts again for each one.
        storage->writes = 0;
        client = makeClient();
        load();
        transport->requests.clear();
        transport->handler = [&c](const test::RecordedRequest&) { return json::parseObject(c.answer); };
        EXPECT_EQ(errorOf(client->synchronize()), c.expected);
        EXPECT_EQ(client->snapshot().at("cursor").as_int64(), c.cursorAfter);
        // A valid page that leaves the cursor in place writes nothing, and a refused page leaves
        // both the cursor and the file as they were.
        EXPECT_EQ(storage->writes, c.expected == "ok" && c.cursorAfter != c.cursor ? 1 : 0);
        ASSERT_FALSE(transport->requests.empty());
        EXPECT_EQ(transport->requests[0].path,
                  "/api/v1/messages?after=" + std::to_string(c.cursor) + "&limit=100&chats=1&communities=1");
    }
}

TEST_F(ReliableClientTest, SynchronizeCatchesUpTwentyPagesAtATime) {
    load();
    serve();
    // 22 pages in all: the first call stops after 20 pages at 2000, the second takes the remaining
    // 100 and 50.
    for (int i = 1; i <= 2150; ++i) log.push_back(record("m" + std::to_string(i), i));
    transport->metadata = true;
    runTask(client->synchronize());
    EXPECT_EQ(transport->requests.size(), 20u);
    EXPECT_TRUE(transport->requests[0].path.ends_with("&metadata=1"));
    EXPECT_EQ(client->snapshot().at("cursor").as_int64(), 2000);
    runTask(client->synchronize());
    EXPECT_EQ(client->snapshot().at("cursor").as_int64(), 2150);
    EXPECT_EQ(stored("messages").size(), 2150u);
    // Each page is written by itself, 20 + 2, so an interruption costs no more than the page being
    // taken.
    EXPECT_EQ(storage->writes, 22);
}

TEST_F(ReliableClientTest, ImportHistoryMergesOnlyThisConversation) {
    load();
    // A conversation holds both directions: one message from bob and one that the user sent to
    // him.
    std::vector<boost::json::value> page = {record("h1", 1), record("h2", 2, "me", "bob")};
    runTask(client->importHistory("bob", page));
    EXPECT_EQ(storage->writes, 1);
    runTask(client->importHistory("bob", page));
    EXPECT_EQ(storage->writes, 1) << "an unchanged page was written again";
    EXPECT_EQ(client->revision(), 2);

    // The first record would be fine alone, but the page is taken whole or not at all, so carol's
    // message also keeps h3 out.
    std::vector<boost::json::value> mixed = {record("h3", 3), record("h4", 4, "carol", "me")};
    EXPECT_EQ(errorOf(client->importHistory("bob", mixed)), "Invalid history page");
    // Eve wrote this to bob. It names bob but not the user, so it is no part of their
    // conversation.
    std::vector<boost::json::value> foreign = {record("h5", 5, "eve", "bob")};
    EXPECT_EQ(errorOf(client->importHistory("bob", foreign)), "Invalid history page");
    EXPECT_EQ(stored("messages").size(), 2u);
    // An imported page may lie anywhere in the past and proves nothing about what came after it,
    // so the cursor stays with synchronize.
    EXPECT_EQ(client->snapshot().at("cursor").as_int64(), 0);
}

// Opening a conversation awaits the import of its first page. A page the account already holds has nothing
// to write and must not wait for writes queued before it (a slow disk held a chat switch for seconds); a
// page that changes the history is stored after them, in call order.
TEST_F(ReliableClientTest, ImportOfAPageAlreadyHeldDoesNotWaitForQueuedWrites) {
    load();
    const std::vector<boost::json::value> held = {record("h1", 1), record("h2", 2, "me", "bob")};
    runTask(client->importHistory("bob", held));
    // The id and sequence are those of a held message, but an added member makes its content
    // differ, so it counts as a change.
    boost::json::object edited = record("h1", 1);
    edited["edited"] = true;
    struct Case {
        const char* name;
        std::vector<boost::json::value> page;
        bool writes;
    };
    const std::vector<Case> cases = {
        {"the page as held", held, false},
        {"part of it", {record("h2", 2, "me", "bob")}, false},
        {"an empty page", {}, false},
        {"with a new message", {record("h2", 2, "me", "bob"), record("h3", 3)}, true},
        {"with a changed message", {edited}, true},
    };
    // A new number for each case makes every save a real change; an equal state would be skipped
    // and would never arrive at the gate.
    std::int64_t version = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int writesBefore = storage->writes;
        auto gate = test::Gate::closedShared();
        storage->gate = gate;
        auto saving = test::watch(client->saveModuleState("m", {{"v", ++version}}));
        // The import must start while the save is stuck in storage. Without this wait it could run
        // first and prove nothing about the queue.
        ASSERT_TRUE(test::waitUntil([&] { return gate->arrivals() == 1; }));
        auto importing = test::watch(client->importHistory("bob", c.page));
        if (c.writes) {
            // This check runs its full 200 milliseconds when all is well, because it waits for
            // something that must not happen. The other branch returns as soon as the import is
            // done.
            EXPECT_FALSE(test::waitUntil([&] { return importing->done; }, std::chrono::milliseconds(200)))
                << "a changing page overtook the write queued before it";
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return importing->done; }, std::chrono::seconds(5)))
                << "a page already held waited for the queued write";
            EXPECT_FALSE(saving->done);
        }
        gate->open();
        ASSERT_TRUE(test::waitUntil([&] { return saving->done && importing->done; }));
        storage->gate.reset();
        // The queued save accounts for one write and a page that changes the history for another.
        EXPECT_EQ(storage->writes, writesBefore + (c.writes ? 2 : 1));
        const auto messages = stored("messages");
        for (const auto& message : c.page) {
            EXPECT_TRUE(std::find(messages.begin(), messages.end(), message) != messages.end())
                << json::compact(message);
        }
    }
}

// The check of a page runs ahead of its turn; the page still takes its turn when it is called, so an
// operation called after it is stored after it.
TEST_F(ReliableClientTest, ImportThatChangesTheHistoryKeepsItsPlaceInTheQueue) {
    load();
    auto gate = test::Gate::closedShared();
    storage->gate = gate;
    // The import is called first and the save second, and the closed gate holds whichever reaches
    // the disk first.
    auto importing = test::watch(client->importHistory("bob", {record("h1", 1)}));
    auto saving = test::watch(client->saveModuleState("m", {{"v", 1}}));
    ASSERT_TRUE(test::waitUntil([&] { return gate->arrivals() == 1; }));
    // One write through, the next one held again.
    gate->open();
    // Closing the gate again at once stops the second write, so the stored text can be looked at
    // between the two.
    gate->close();
    ASSERT_TRUE(test::waitUntil([&] { return storage->writes == 1; }));
    const boost::json::object first = json::parseObject(*storage->stored);
    EXPECT_EQ(first.at("messages").as_array().size(), 1u) << "the page was not the first to be written";
    // The module save is still waiting, so the first text on disk must have the page and no
    // modules.
    EXPECT_FALSE(first.contains("modules"));
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return importing->done && saving->done; }));
    EXPECT_EQ(storage->writes, 2);
}

// A delivery or a synchronisation that waits for the server holds up no store change: an enqueue and a module
// save commit meanwhile, and the waiting flush sends the new entry after its first.
TEST_F(ReliableClientTest, StoreChangesDoNotWaitForTheNetwork) {
    load();
    serve();
    const std::string first = send("bob");
    transport->gate = test::Gate::closedShared();
    auto flushing = test::watch(client->flush());
    // The post is recorded before the gate lets it through, which shows that the flush is now
    // waiting for the server.
    ASSERT_TRUE(test::waitUntil([&] { return transport->requests.size() == 1; }));
    auto queueing = test::watch(client->enqueue("carol", text("hi"), MessagePipeline(), ""));
    auto saving = test::watch(client->saveModuleState("notes", boost::json::object{{"a", 1}}));
    ASSERT_TRUE(test::waitUntil([&] { return queueing->done && saving->done; }))
        << "the enqueue or the module save waited for the network";
    const std::string late = *queueing->value;
    // Called while the flush still waits on the server, so it has to queue behind it.
    auto syncing = test::watch(client->synchronize());
    // The first entry is still there although it was posted: it leaves the outbox when its
    // acknowledgement is stored, not when it is sent.
    EXPECT_EQ(stored("outbox").size(), 2u);
    EXPECT_EQ(client->moduleSnapshot("notes").at("a").as_int64(), 1);
    EXPECT_FALSE(flushing->done);

    transport->gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return flushing->done && syncing->done; }));
    EXPECT_TRUE(stored("outbox").empty());
    ASSERT_GE(transport->requests.size(), 2u);
    EXPECT_EQ(transport->requests[0].body->at("client_message_id").as_string(), first);
    // The late entry was queued after the flush had begun, yet it goes out as the second request,
    // ahead of the sync.
    EXPECT_EQ(transport->requests[1].body->at("client_message_id").as_string(), late);
    // The synchronisation ran after the flush and kept what was committed meanwhile.
    EXPECT_EQ(client->snapshot().at("messages").as_array().size(), 2u);
    EXPECT_EQ(client->moduleSnapshot("notes").at("a").as_int64(), 1);
}

// An entry is queued under the client message id its sender chose; an id the document already holds, queued
// or delivered, adds nothing.
TEST_F(ReliableClientTest, AnEnqueueUnderAKnownClientMessageIdAddsNothing) {
    load();
    serve();
    const std::string chosen(32, 'd');
    EXPECT_EQ(runTask(client->enqueue("bob", text("once"), MessagePipeline(), "", {}, std::nullopt, chosen)), chosen);
    EXPECT_TRUE(client->holdsClientMessage(chosen));
    // The revision is kept to show that the repeated enqueue, although it returns the same id as a
    // success, changes nothing.
    const auto revision = client->revision();
    EXPECT_EQ(runTask(client->enqueue("bob", text("once"), MessagePipeline(), "", {}, std::nullopt, chosen)), chosen);
    EXPECT_EQ(stored("outbox").size(), 1u);
    EXPECT_EQ(client->revision(), revision);

    runTask(client->flush());
    EXPECT_TRUE(stored("outbox").empty());
    EXPECT_TRUE(client->holdsClientMessage(chosen)) << "a delivered message no longer counts";
    EXPECT_EQ(runTask(client->enqueue("bob", text("once"), MessagePipeline(), "", {}, std::nullopt, chosen)), chosen);
    EXPECT_TRUE(stored("outbox").empty());
    // Still the one request of the first delivery. A caller who is unsure whether an enqueue got
    // through can repeat it under the same id without sending the message twice.
    EXPECT_EQ(transport->requests.size(), 1u);

    EXPECT_EQ(errorOf(client->enqueue("bob", text("x"), MessagePipeline(), "", {}, std::nullopt, "not an id")),
              "Invalid client message ID");
}

// Gives an enqueue the same task type as the other operations, so that one table can hold them
// all. The task is taken by value and so lives in this coroutine until it has finished.
QCoro::Task<void> ignoreValue(QCoro::Task<std::string> task) {
    co_await std::move(task);
}

// The owner may let go of the client while an operation waits on a slow server or disk, alone or with a sync
// queued behind it: everything still runs to its end on the kept-alive client and reports its own outcome.
TEST_F(ReliableClientTest, DroppedClientFinishesWhatWasQueued) {
    // Each case names an operation, the side that is slow for it, and what must be in the stored
    // document afterwards.
    struct Case {
        const char* name;
        bool slowServer;  // otherwise slow storage
        std::function<QCoro::Task<void>(ReliableClient&)> start;
        std::function<void(const boost::json::object& stored)> check;  // what the operation itself stored
    };
    const std::vector<Case> cases = {
        {"flush", true, [](ReliableClient& c) { return c.flush(); },
         [](const boost::json::object& doc) {
             EXPECT_TRUE(doc.at("outbox").as_array().empty());
             EXPECT_EQ(doc.at("messages").as_array().size(), 1u);
         }},
        {"synchronize", true, [](ReliableClient& c) { return c.synchronize(); },
         [](const boost::json::object& doc) { EXPECT_EQ(doc.at("cursor").as_int64(), 1); }},
        {"load", false, [](ReliableClient& c) { return c.load(); }, [](const boost::json::object&) {}},
        {"saveModuleState", false,
         [](ReliableClient& c) {
             return c.saveModuleState("m", {{"v", 2}});
         },
         [](const boost::json::object& doc) {
             EXPECT_EQ(json::compact(doc.at("modules")), R"({"m":{"v":2}})");
         }},
        {"enqueue", false,
         [](ReliableClient& c) { return ignoreValue(c.enqueue("carol", text("x"), MessagePipeline(), "")); },
         [](const boost::json::object& doc) { EXPECT_EQ(doc.at("outbox").as_array().size(), 1u); }},
        {"importHistory", false,
         [](ReliableClient& c) { return c.importHistory("dave", {record("h1", 1, "dave", "me")}); },
         [](const boost::json::object& doc) {
             const auto& messages = doc.at("messages").as_array();
             EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const boost::json::value& m) {
                 return m.at("id").as_string() == "h1";
             }));
         }},
    };
    // Each operation runs once alone and once with a sync queued behind it, always on new fakes
    // and a new client.
    for (const bool syncBehind : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (syncBehind ? " with a sync queued behind" : " alone"));
            storage = std::make_shared<test::FakeClientStorage>();
            transport = std::make_shared<test::FakeMessageTransport>();
            log.clear();
            serve();
            client = makeClient();
            auto gate = test::Gate::closedShared();
            // The load case starts from a stored document and leaves the loading to the operation
            // under test. The other cases load and save before the gate is set, since with a
            // closed gate that preparation would not come to an end.
            if (std::string_view(c.name) == "load") {
                storage->stored = R"({"version":1,"cursor":0,"outbox":[],"messages":[],"user_id":"me"})";
            } else {
                load();
                runTask(client->saveModuleState("m", {{"v", 1}}));
                if (std::string_view(c.name) == "flush") send("bob");
            }
            // The server's one message: the acknowledgement of the flush, or one from bob.
            if (std::string_view(c.name) != "flush") log.push_back(record("s1", 1));
            (c.slowServer ? transport->gate : storage->gate) = gate;

            // The operation receives a plain reference, so it is the client itself that must keep
            // itself alive; the test holds its single shared_ptr until the reset below.
            auto operation = c.start(*client);
            std::optional<QCoro::Task<void>> sync;
            if (syncBehind) sync.emplace(client->synchronize());
            // Waiting for the arrival makes sure that the operation is under way when the client
            // is let go.
            ASSERT_TRUE(test::waitUntil([&] { return gate->arrivals() == 1; }));
            const std::size_t requestsBefore = transport->requests.size();
            // A weak pointer observes the lifetime without extending it: it must not have expired
            // while the operation waits, and must have once everything is done.
            std::weak_ptr<ReliableClient> watch = client;
            client.reset();
            EXPECT_FALSE(watch.expired()) << "nothing kept the client for its running operation";

            gate->open();
            EXPECT_EQ(errorOf(std::move(operation)), "ok");
            if (sync) {
                EXPECT_EQ(errorOf(std::move(*sync)), "ok");
            }
            EXPECT_TRUE(watch.expired()) << "the client outlived its operations";
            const boost::json::object stored = json::parseObject(*storage->stored);
            c.check(stored);
            if (syncBehind) {
                // The number was taken while the first operation stood at the gate, so any request
                // beyond it was made after the owner had let go.
                EXPECT_GT(transport->requests.size(), requestsBefore) << "the queued sync did not run";
                // The log holds one message at sequence 1 in each case. After the flush that is
                // its own acknowledgement, which the sync merges with the copy already stored, so
                // the count of one message still holds.
                EXPECT_EQ(stored.at("cursor").as_int64(), 1);
            }
        }
    }
}

// A server whose sync answers are cut off past `cap` bytes, as the transport does, holding Bob's messages
// with bodies of these sizes.
TEST_F(ReliableClientTest, SynchronizeAsksForFewerMessagesWhenAPageIsTooLarge) {
    // Three bodies of 987'000 characters make 2'961'000 and fit under the cap with their
    // envelopes; a fourth brings the page over it.
    constexpr std::size_t kCap = 3'000'000;
    struct Case {
        const char* name;
        std::vector<std::size_t> bodies;
        bool synchronized;
    };
    // Two bodies of 1'500'010 characters make 3'000'020, just over the cap, so no page can hold
    // both. In the last case a single message exceeds it, and no smaller page can help.
    const Case cases[] = {
        {"a run of large messages", {10, 10, 987'000, 987'000, 987'000, 987'000, 987'000, 987'000, 10, 10}, true},
        // Every page holding both is too large: only pages of one message fit.
        {"two neighbours each over half the cap", {10, 10, kCap / 2 + 10, kCap / 2 + 10, 10}, true},
        {"one message over the cap alone", {10, kCap + 10, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storage = std::make_shared<test::FakeClientStorage>();
        transport = std::make_shared<test::FakeMessageTransport>();
        client = makeClient();
        std::vector<boost::json::object> server;
        for (std::size_t i = 0; i < c.bodies.size(); ++i) {
            auto message = record("m" + std::to_string(i), static_cast<std::int64_t>(i + 1));
            message["content"] = boost::json::object{{"version", 1}, {"content_type", "text/plain"},
                                                     {"body", std::string(c.bodies[i], 'x')}};
            server.push_back(message);
        }
        // Records the limit of each request, so that the test can see how far the client went
        // down.
        std::vector<int> limits;
        transport->handler = [&](const test::RecordedRequest& r) -> boost::json::object {
            std::smatch m;
            // Unlike the fixture's serve(), this server accepts any limit, because the smaller
            // limits are what is being tested.
            const std::regex sync(R"(/api/v1/messages\?after=(\d+)&limit=(\d+)&chats=1&communities=1)");
            if (!std::regex_match(r.path, m, sync)) throw ApiException(404, "not_found");
            const std::int64_t after = std::stoll(m[1]);
            const int limit = std::stoi(m[2]);
            limits.push_back(limit);
            boost::json::array page;
            std::int64_t next = after;
            for (const auto& message : server) {
                const auto seq = message.at("sequence").as_int64();
                if (seq <= after || static_cast<int>(page.size()) == limit) continue;
                page.push_back(message);
                next = seq;
            }
            // The messages are numbered from 1 without gaps, so the last sequence equals their
            // count.
            const bool more = next < static_cast<std::int64_t>(server.size());
            boost::json::object answer{{"next_cursor", next}, {"messages", page}, {"has_more", more}};
            if (json::compact(answer).size() > kCap) throw AnswerTooLarge();
            return answer;
        };
        load();
        if (!c.synchronized) {
            EXPECT_EQ(errorOf(client->synchronize()), "Response too large");
            // The client gives up only at a page of one message, since a smaller request does not
            // exist.
            EXPECT_EQ(limits.back(), 1);
            // What came before it is kept; the cursor stops there.
            EXPECT_EQ(client->document().cursor(), 1);
            continue;
        }
        runTask(client->synchronize());
        EXPECT_LT(limits.back(), 100);
        EXPECT_EQ(client->document().cursor(), static_cast<std::int64_t>(c.bodies.size()));
        const auto messages = stored("messages");
        ASSERT_EQ(messages.size(), c.bodies.size());
        for (std::size_t i = 0; i < c.bodies.size(); ++i) {
            const auto& kept = messages[i].as_object();
            // The bodies have either 10 characters or at least 987'000, so 1000 separates the two
            // kinds. The large ones fit through the transport but are stored in their refused
            // form.
            EXPECT_EQ(kept.contains("content"), c.bodies[i] < 1000) << i;
            EXPECT_EQ(kept.contains("refused"), c.bodies[i] > 1000) << i;
        }
        // Millions of characters were received in the synchronized cases; the file stays small
        // because the refused forms hold no content.
        EXPECT_LT(storage->stored->size(), 10'000u);
    }
}

}  // namespace
}  // namespace tavik
