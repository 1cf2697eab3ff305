/*
 * Lets a test send a file as Alice and watch what Bob's window makes of it. sendFile prepares the
 * bytes, puts the stored body into the transport's map and returns the message record; show builds
 * a bubble from that record, and its downloads come back through the same transport, where they
 * are logged and can be held. The tests that use the DH chat call pair first, while cloud messages
 * do without it. show passes on whichever bob.dh is current, so reconnectBob has to come before it
 * when the bubble should see the new session.
 */
#pragma once

// Alice and Bob over the in-memory key server, Bob's transport also serving attachments from memory (with
// an optional gate before every attachment answer), and helpers that send a file the way the composer does
// and show Bob's bubble of it.

#include <QTemporaryDir>
#include <QVBoxLayout>

#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/json.h"
#include "support/dialog_window.h"
#include "support/fake_platform.h"
#include "support/gate.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/attachments/file_bubble.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_fixture.h"
#include "tavik_messenger/timeline/message_bubble.h"

namespace tavik::test {

// Answers attachment paths from its own map and passes every other request on to the key
// transport, so one object can serve both Bob's client and his downloads.
class FileServingTransport : public MessageTransport {
public:
    struct Stored {
        // The body as uploaded, so for an encrypted file these are the sealed bytes and not the
        // plain ones.
        Bytes data;
        // The answer to a request without an index. Tests edit it to make the server contradict
        // the message's descriptor.
        bj::object meta;
    };

    explicit FileServingTransport(std::shared_ptr<KeyTransport> keys) : keys_(std::move(keys)) {}

    QCoro::Task<bj::object> request(std::string method, std::string path,
                                    std::optional<bj::value> body) override {
        const std::string prefix = "/api/v1/attachments?id=";
        if (!path.starts_with(prefix)) {
            // The arguments are moved only on this branch, which returns, so path is still whole
            // for the code below.
            auto forwarding = keys_->request(std::move(method), std::move(path), std::move(body));
            co_return co_await std::move(forwarding);
        }
        // Logged before the gate, so a test can wait for a request to show up here while its
        // answer is still held back.
        attachmentRequests.push_back(path);
        // Looked up for each request, so a test can put a gate in place between two clicks.
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        const std::string rest = path.substr(prefix.size());
        // Ids are 32 characters long. If nothing follows, the description is wanted; otherwise
        // "&index=" takes 7 more, so in "<id>&index=2" the number starts at position 39.
        const std::string id = rest.substr(0, 32);
        const auto found = files.find(id);
        if (found == files.end()) throw ApiException(404, "attachment_not_found");
        if (rest.size() == 32) co_return found->second.meta;
        const std::size_t index = std::stoul(rest.substr(32 + std::string("&index=").size()));
        const Bytes& data = found->second.data;
        const std::size_t begin = index * 49152;
        // The last chunk is what remains: of 148472 stored bytes, chunk 3 runs from 147456 to
        // 148472 and holds 1016.
        const std::size_t end = std::min(data.size(), begin + 49152);
        co_return bj::object{{"index", static_cast<std::int64_t>(index)},
                             {"data", base64::encode(ByteView(data.data() + begin, end - begin))}};
    }
    bool syncMetadata() const override { return false; }

    std::map<std::string, Stored> files;
    // Attachment paths only, in order of arrival; key traffic is left out, so tests can count a
    // download's requests exactly.
    std::vector<std::string> attachmentRequests;
    // Null means that answers come at once.
    std::shared_ptr<Gate> gate;

private:
    std::shared_ptr<KeyTransport> keys_;
};

class FileBubbleTest : public DialogWindowTest {
public:
    void SetUp() override {
        fakes.registerIn(registry);
        usePlatformServices(&registry);
        // Wraps Bob's own transport, so his key requests still reach the directory he shares with
        // Alice.
        serving = std::make_shared<FileServingTransport>(bob.transport);
        reconnectBob();
    }
    // A new session of Bob's over the same account file and the serving transport: locked until `password`.
    void reconnectBob(const std::optional<std::string>& password = std::nullopt) {
        // The controller is dropped before the client it was built on is replaced. Of Bob's
        // session only bob.storage is carried over.
        bob.dh.reset();
        bob.client = ReliableClient::create(bob.storage, serving, nullptr, "bob");
        runTask(bob.client->load());
        bob.dh = DhController::create(bob.client, serving, kOrigin);
        runTask(bob.dh->initialize());
        if (password) runTask(bob.dh->unlock(*password));
    }
    void TearDown() override {
        setDesktopHost(nullptr);
        usePlatformServices(nullptr);
        DialogWindowTest::TearDown();
    }

    // trust is given the key that the shared directory holds for the other side, so both create
    // calls come first.
    void pair() {
        runTask(alice.dh->create(kPassword));
        runTask(bob.dh->create(kPassword));
        runTask(alice.dh->trust("bob", keys->keys["bob"]));
        runTask(bob.dh->trust("alice", keys->keys["alice"]));
    }

    // Alice's file message to Bob as Bob stores it, its body on the server. `encrypted` defaults to the
    // chat's rule.
    bj::object sendFile(const std::string& chat, const Bytes& bytes, const std::string& name,
                        std::optional<bool> encrypted = std::nullopt) {
        // An explicit value overrides the chat's rule, which is how tests build a descriptor that
        // contradicts its chat.
        const bool sealed = encrypted.value_or(chat == kDhChat);
        AttachmentBinding binding;
        binding.server = server_identity::serverIdentity(kOrigin);
        binding.chatId = chat;
        binding.senderId = "alice";
        binding.recipientId = "bob";
        auto preparing = attachments::prepareFile(bytes, name, sealed, std::move(binding));
        const PreparedFile prepared = runTask(std::move(preparing));
        // Repeats the descriptor's own values, so an unedited download matches it.
        bj::object meta{
            {"id", prepared.descriptor.id},         {"kind", "file"},  {"size", prepared.descriptor.size},
            {"sha256", prepared.descriptor.sha256}, {"chat_id", chat}, {"encrypted", sealed}};
        // The upload carries its data as base64. It is decoded here because request() cuts chunks
        // from the raw bytes and encodes each one by itself.
        serving->files[prepared.descriptor.id] = {base64::decode(json::stringOf(prepared.upload, "data")),
                                                  meta};

        const MessagePipeline pipeline = runTask(alice.dh->outgoing("bob", {}, chat));
        // The counter gives every message of a test its own client id.
        const std::string clientId = "client-" + std::to_string(++counter);
        MessageContext context{chat, "alice", "bob", clientId};
        // The descriptor travels as the message's text under the file content type, so the bubble
        // must decode the message before it knows the file's name or size.
        const std::string text = json::compact(prepared.descriptor.toJson());
        const MessageEnvelope envelope = runTask(pipeline.prepare(
            MessageDraft::fromText(text, std::string(FileDescriptor::kContentType)), std::move(context)));
        bj::object m = record(envelope, "alice", "bob", chat, clientId);
        m["chat_type"] = "direct";
        m["created_at"] = "2026-12-16T10:00:00Z";
        // Stands outside the envelope and has to agree with the id inside the descriptor; a bubble
        // whose two ids differ shows the failed state.
        m["attachment_id"] = prepared.descriptor.id;
        return m;
    }

    // Bob's bubble of the message as the window's page (replacing the last one), once its descriptor has
    // decoded; `pending`: as a message still on its way.
    FileBubble* show(bj::object message, bool autoLoad = false, bool pending = false) {
        // A window that is already open is kept, so a test that needs another size calls open
        // itself beforehand.
        if (!window) open(480, 420);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(12, 12, 12, 0);
        BubbleParams p;
        p.message = std::move(message);
        p.dh = bob.dh;
        p.autoImages = autoLoad;
        p.pending = pending;
        p.onKeys = [this](std::string action) { keyActions.push_back(std::move(action)); };
        auto* bubble = new MessageBubble(std::move(p));
        column->addWidget(bubble);
        column->addStretch(1);
        navigator->replace(page);
        // A QPointer, so it turns null when the page is destroyed and a test can tell that the
        // view is really gone.
        holder = page;
        auto* file = bubble->findChild<FileBubble*>();
        // ASSERT_NE cannot be used in a function that returns a value, so a missing bubble is
        // recorded as a failure and null is returned.
        EXPECT_NE(file, nullptr);
        // Running out of time is not reported here; the bubble is then returned still decoding.
        if (file) waitUntil([&] { return file->view() != FileBubble::View::Decoding; }, 5000);
        return file;
    }

    // The product alone repeats every 256 bytes. The shifted term changes every 512, so chunks
    // differ: chunk 0 starts with 0 and chunk 1, at 49152, with 96. Chunks joined in the wrong
    // order therefore show up in a comparison.
    static Bytes pattern(std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
        return b;
    }

    // Declared before the accounts because members are initialized in order and both take this
    // pointer.
    std::shared_ptr<KeyDirectory> keys = std::make_shared<KeyDirectory>();
    Account alice{keys, "alice"};
    Account bob{keys, "bob"};
    std::shared_ptr<FileServingTransport> serving;
    FakePlatform fakes;
    platform::PlatformRegistry registry;
    QPointer<QWidget> holder;
    std::vector<std::string> keyActions;
    int counter = 0;
};

}  // namespace tavik::test
