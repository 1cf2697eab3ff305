// Two accounts against the local server: what Alice seals in a "dh" chat shows as text in Bob's bubble, and
// the same message with its ciphertext changed shows the key layer's error instead.
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "message_pipeline/client/reliable_client.h"
#include "support/dh_pairing.h"
#include "support/dialog_window.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/timeline/message_bubble.h"
#include "tavik_messenger/timeline/post_text_view.h"

namespace tavik {
namespace {

using test::runTask;
namespace bj = boost::json;

// Runs the whole path of a sealed message: two accounts sign in and pair keys, one enqueues a
// Markdown draft through its outgoing pipeline, and the other synchronizes and builds a bubble
// from the record in its snapshot. Each step waits for the one before, because pairing needs both
// key layers initialized and the snapshot holds the message only after flush and synchronize. The
// record is then used twice, once as stored and once with its body altered, so the two bubbles
// differ only in the ciphertext.
class BubbleServerTest : public test::DevServerTest {
public:
    static void SetUpTestSuite() { test::prepareScreens(); }

protected:
    struct Account {
        std::string user;
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DirectoryController> directory;
        std::shared_ptr<DhController> dh;
    };

    // The client and both controllers share one transport, and initialize() runs to completion
    // here so that the returned account is ready for pairing.
    Account signIn(const std::string& user) {
        Account a;
        a.user = user;
        a.transport = std::shared_ptr<ApiTransport>(signedIn(user));
        a.client = loadedClient(user, a.transport, folder.path());
        a.directory = DirectoryController::create(a.client, a.transport);
        a.dh = DhController::create(a.client, a.transport);
        runTask(a.dh->initialize());
        return a;
    }

    QTemporaryDir folder;
};

TEST_F(BubbleServerTest, DhMessageShowsDecodedAndATamperedOneShowsTheError) {
    Account alice = signIn("alice");
    Account bob = signIn("bob");
    test::pairDhKeys(*alice.dh, "alice", *bob.dh, "bob");
    const std::string chat = DirectoryController::newId();
    runTask(alice.directory->createChat(chat, "bob", "dh", ""));
    runTask(bob.directory->fetchChats());

    MessagePipeline pipeline = runTask(alice.dh->outgoing("bob", {}, chat));
    runTask(alice.client->enqueue("bob", MessageDraft::fromText("meet at **noon**", "text/markdown"),
                                  std::move(pipeline), chat));
    runTask(alice.client->flush());
    runTask(bob.client->synchronize());

    // contains() comes first because at() throws on a missing key, and not every record need have
    // a chat_id. The chat id is new, so a match can only be this test's message.
    std::optional<bj::object> stored;
    const bj::object snapshot = bob.client->snapshot();
    for (const auto& item : snapshot.at("messages").as_array()) {
        if (item.as_object().contains("chat_id") && item.at("chat_id") == bj::value(chat)) stored = item.as_object();
    }
    ASSERT_TRUE(stored);

    auto bubbleOf = [&](bj::object message) {
        BubbleParams p;
        p.message = std::move(message);
        p.dh = bob.dh;
        p.outgoing = false;
        auto bubble = std::make_unique<MessageBubble>(std::move(p));
        // No layout sizes this bubble, so its height is worked out from the width. If the wait
        // runs out, the kind is still Waiting and the caller's ASSERT_EQ reports it.
        bubble->resize(480, bubble->heightForWidth(480));
        test::waitUntil([&] { return bubble->bodyKind() != MessageBubble::BodyKind::Waiting; });
        return bubble;
    };

    const auto shown = bubbleOf(*stored);
    ASSERT_EQ(shown->bodyKind(), MessageBubble::BodyKind::Post);
    auto* text = shown->findChild<PostTextView*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->shownText(), "meet at noon");

    bj::object tampered = *stored;
    std::string body(tampered.at("content").at("body").as_string());
    // Swaps one character in the middle for a different letter and keeps the length: 'A' becomes
    // 'B', anything else becomes 'A'. Writing 'A' unconditionally would change nothing when one is
    // already there.
    body[body.size() / 2] = body[body.size() / 2] == 'A' ? 'B' : 'A';
    tampered["content"].as_object()["body"] = body;
    const auto refused = bubbleOf(tampered);
    ASSERT_EQ(refused->bodyKind(), MessageBubble::BodyKind::Failed);
    EXPECT_EQ(test::need<QLabel>(refused.get(), "bubble.failureText")->text(), l10n::tr("s171"));
    EXPECT_EQ(refused->findChild<PostTextView*>(), nullptr);
}

}  // namespace
}  // namespace tavik
