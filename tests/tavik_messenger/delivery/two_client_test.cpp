#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/trim_whitespace.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik {
namespace {

using test::runTask;

// Passes every call to the session transport, and can stand for a process that dies right after the server
// acknowledged a message: the next write of the account file then fails, as if it never happened.
class DyingAfterPost : public MessageTransport, public AttachmentTransport {
public:
    explicit DyingAfterPost(std::shared_ptr<ApiTransport> inner) : inner_(std::move(inner)) {}
    bool dieAfterPost = false;
    bool died = false;

    QCoro::Task<boost::json::object> request(std::string method, std::string path,
                                             std::optional<boost::json::value> body) override {
        // Decided before the next line moves method and path away; a comparison after it would
        // read moved-from strings.
        const bool post = method == "POST" && path == "/api/v1/messages";
        auto call = inner_->request(std::move(method), std::move(path), std::move(body));
        boost::json::object answer = co_await std::move(call);
        // Reached only when the inner request has answered, so the server has the message by now.
        // A request that throws leaves the coroutine at the co_await and the process counts as
        // alive.
        if (post && dieAfterPost) died = true;
        co_return answer;
    }
    bool syncMetadata() const override { return inner_->syncMetadata(); }
    QCoro::Task<void> uploadAttachment(boost::json::object upload) override {
        auto call = inner_->uploadAttachment(std::move(upload));
        co_await std::move(call);
    }

private:
    std::shared_ptr<ApiTransport> inner_;
};

// The account file as the dying process sees it: reads pass through, and writes do so until the
// transport reports the death. It has to watch the same DyingAfterPost that the client posts
// through, or the two never fail together.
class DeadStorage : public ClientStorage {
public:
    DeadStorage(std::shared_ptr<ClientStorage> inner, const DyingAfterPost* process)
        : inner_(std::move(inner)), process_(process) {}
    QCoro::Task<std::optional<boost::json::object>> read() override {
        auto call = inner_->read();
        co_return co_await std::move(call);
    }
    QCoro::Task<void> write(DocumentText document) override {
        // Thrown before the inner storage is touched, so the file keeps the document of the last
        // successful write.
        if (process_->died) throw std::runtime_error("process killed");
        auto call = inner_->write(std::move(document));
        co_await std::move(call);
    }

private:
    std::shared_ptr<ClientStorage> inner_;
    // Not owned: the transport must outlive this storage.
    const DyingAfterPost* process_;
};

class TwoClientTest : public test::DevServerTest {
protected:
    // Holds the account files of one test. Opening the same user a second time reads back what the
    // earlier client wrote, which is how the tests play a restart.
    QTemporaryDir folder;

    struct Account {
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<ReliableClient> client;
    };

    // The transport is handed to loadedClient first and moved into the account last, so the test
    // can go on making requests over the session its client uses.
    Account open(const std::string& user, std::shared_ptr<ApiTransport> transport) {
        auto client = loadedClient(user, transport, folder.path());
        return Account{std::move(transport), std::move(client)};
    }
    Account signIn(const std::string& user) {
        return open(user, std::shared_ptr<ApiTransport>(signedIn(user)));
    }
};

// Returns the array by value, so a result taken earlier does not change when the client does.
boost::json::array messagesOf(const ReliableClient& client) {
    return client.snapshot().at("messages").as_array();
}

// Sends a direct text and a file inside a chat, then compares memory, account file, server state
// and history with one another.
TEST_F(TwoClientTest, WhatOneSendsTheOtherSynchronisesByteForByte) {
    Account alice = signIn("alice");
    Account bob = signIn("bob");
    const std::string chat = ids::newId();

    // Trimming happens on the sending side only: the 13 characters typed become the 9 of "hello
    // bob" before they are queued. The empty chat id makes this a direct message, which the
    // history request at the end relies on.
    const MessagePipeline outgoing({.preprocessors = {std::make_shared<TrimWhitespace>()}});
    runTask(alice.client->enqueue("bob", MessageDraft::fromText("  hello bob  ", "text/plain; charset=utf-8"),
                                  outgoing, ""));
    // Names the same chat, sender and recipient as the enqueue below.
    const AttachmentBinding binding{alice.transport->identityOrigin(), chat, "alice", "bob"};
    PreparedFile file = runTask(attachments::prepareFile(Bytes(70000, 'x'), "notes.txt", false, binding));
    const std::string descriptor = json::compact(file.descriptor.toJson());
    // The message carries only the descriptor as its text; the file's data travels as a separate
    // upload, queued together with it under the descriptor's id.
    runTask(alice.client->enqueue(
        "bob", MessageDraft::fromText(descriptor, std::string(FileDescriptor::kContentType)),
        MessagePipeline(), chat, file.descriptor.id, file.upload));
    runTask(alice.client->flush());
    EXPECT_TRUE(alice.client->snapshot().at("outbox").as_array().empty());
    // A missing key and an empty object both mean that no upload is left over.
    EXPECT_FALSE(alice.client->snapshot().contains("attachment_uploads") &&
                 !alice.client->snapshot().at("attachment_uploads").as_object().empty());

    runTask(bob.client->synchronize());
    const auto atAlice = messagesOf(*alice.client);
    const auto atBob = messagesOf(*bob.client);
    ASSERT_EQ(atAlice.size(), 2u);
    // Alice's copy comes from her own sending and Bob's from the sync, so equal text means that
    // both hold the record in the same form, down to the order of its fields.
    EXPECT_EQ(json::compact(atAlice), json::compact(atBob));
    // Two messages on a fresh server take the sequences 1 and 2, and the cursor stands at the last
    // one.
    EXPECT_EQ(bob.client->snapshot().at("cursor").as_int64(), 2);

    const auto first = atBob[0].as_object();
    EXPECT_EQ(first.at("sender_id").as_string(), "alice");
    // Read with a plain pipeline that has no trimming step, so the missing spaces prove that the
    // sender removed them.
    EXPECT_EQ(runTask(MessagePipeline().receive(
                          MessageEnvelope::fromJson(first.at("content").as_object()),
                          MessageContext{"", "alice", "bob",
                                         std::string(first.at("client_message_id").as_string())}))
                  .text(),
              "hello bob");
    // The attachment reached the server whole.
    const auto& held = server_.state().attachments.at(file.descriptor.id);
    EXPECT_TRUE(held.complete);
    EXPECT_EQ(held.data, Bytes(70000, 'x'));

    // The stored file holds the same document as memory.
    Account again = open("bob", bob.transport);
    EXPECT_EQ(json::compact(again.client->snapshot()), json::compact(bob.client->snapshot()));

    // A history page of the direct conversation holds the same record, already stored: nothing to write.
    const auto page = runTask(bob.transport->request("GET", "/api/v1/history?peer_id=alice&limit=30"));
    std::vector<boost::json::value> records(page.at("messages").as_array().begin(),
                                            page.at("messages").as_array().end());
    // Only the text: the file message belongs to the chat and is not part of the direct
    // conversation.
    ASSERT_EQ(records.size(), 1u);
    // The revision stands for writes here: if it is the same after the import, the known record
    // was recognised and not stored again.
    const auto before = again.client->revision();
    runTask(again.client->importHistory("alice", records));
    EXPECT_EQ(again.client->revision(), before) << "an already stored page was written again";
}

// Lets the server take a post whose acknowledgement never reaches the account file, then starts
// again from that file.
TEST_F(TwoClientTest, ARepostAfterALostAcknowledgementStoresTheMessageOnce) {
    auto session = std::shared_ptr<ApiTransport>(signedIn("alice"));
    signIn("bob");
    auto process = std::make_shared<DyingAfterPost>(session);
    // Opened in the same folder and for the same user as the restart below, so both work on one
    // file.
    auto file = runTask(storage_io::openAccountStorage(origin_, "alice", folder.path()));
    auto dying = std::make_shared<DeadStorage>(file, process.get());
    {
        // The wrapper serves as both message and attachment transport. The block around this
        // client ends its life before the file is opened again.
        auto alice = ReliableClient::create(dying, process, process, "alice");
        runTask(alice->load());
        runTask(alice->enqueue("bob", MessageDraft::fromText("once", "text/plain"), MessagePipeline(), ""));
        // Set after the enqueue has finished, so the queued message is already in the file when
        // writing stops.
        process->dieAfterPost = true;
        // The post itself succeeds; what throws is the write that follows it.
        EXPECT_THROW(runTask(alice->flush()), std::runtime_error);
    }
    ASSERT_EQ(server_.state().messages.size(), 1u) << "the server did not take the post";

    // The next start finds the message still queued and posts it again.
    Account restarted = open("alice", session);
    // The server holds the message while the outbox still lists it, which is exactly the
    // disagreement a lost acknowledgement leaves.
    ASSERT_EQ(restarted.client->snapshot().at("outbox").as_array().size(), 1u);
    runTask(restarted.client->flush());
    runTask(restarted.client->synchronize());
    EXPECT_EQ(server_.state().messages.size(), 1u) << "the repost stored a second message";
    const auto stored = messagesOf(*restarted.client);
    // Flush and synchronize both learn of the same message here, and it must still appear once in
    // the document, not once for each way in.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(restarted.client->snapshot().at("outbox").as_array().empty());
}

}  // namespace
}  // namespace tavik
