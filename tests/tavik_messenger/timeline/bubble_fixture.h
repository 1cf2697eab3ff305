#pragma once

// Two in-memory accounts ("alice" and "bob") with their key layers, sharing a "dh" and a "cloud" chat, and
// the messages one sends the other as stored records, to build bubbles from.

#include <QScrollArea>
#include <QVBoxLayout>

#include "support/dialog_window.h"
#include "tavik_messenger/keys/dh_fixture.h"
#include "tavik_messenger/timeline/message_bubble.h"

namespace tavik::test {

class BubbleTest : public DialogWindowTest {
public:
    // A stored record of `text` sent from one account to the other.
    bj::object sent(Account& from, Account& to, const std::string& chat, const std::string& text,
                    const std::string& type = "text/plain; charset=utf-8") {
        const MessagePipeline pipeline = runTask(from.dh->outgoing(to.user, {}, chat));
        const std::string clientId = "client-" + std::to_string(++counter);
        MessageContext context{chat, from.user, to.user, clientId};
        const MessageEnvelope envelope =
            runTask(pipeline.prepare(MessageDraft::fromText(text, type), std::move(context)));
        bj::object m = record(envelope, from.user, to.user, chat, clientId);
        m["chat_type"] = "direct";
        m["created_at"] = "2026-12-16T10:00:00Z";
        return m;
    }
    void pair() {
        runTask(alice.dh->create(kPassword));
        runTask(bob.dh->create(kPassword));
        runTask(alice.dh->trust("bob", server->keys["bob"]));
        runTask(bob.dh->trust("alice", server->keys["alice"]));
    }
    // Bob's view of a message: what his item builder hands the bubble.
    BubbleParams received(bj::object message) {
        BubbleParams p;
        p.message = std::move(message);
        p.dh = bob.dh;
        return p;
    }
    // Builds the bubble in a column at `width` and waits until its body has decoded.
    MessageBubble* show(BubbleParams params, int width = 480) {
        holder = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(holder.get());
        column->setContentsMargins(12, 0, 12, 0);
        auto* bubble = new MessageBubble(std::move(params));
        column->addWidget(bubble);
        column->addStretch(1);
        showAt(holder.get(), width, 600);
        test::waitUntil([&] { return bubble->bodyKind() != MessageBubble::BodyKind::Waiting; }, 5000);
        return bubble;
    }
    void TearDown() override {
        holder.reset();
        DialogWindowTest::TearDown();
    }

    std::shared_ptr<KeyDirectory> server = std::make_shared<KeyDirectory>();
    Account alice{server, "alice"};
    Account bob{server, "bob"};
    std::unique_ptr<QWidget> holder;
    int counter = 0;
};

}  // namespace tavik::test
