// The call controller inside the chat screen: its bar above the content, and the last word to the server
// when the screen goes.
#include <QLabel>
#include <QToolButton>

#include "message_pipeline/core/ids.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"

namespace tavik::test {
namespace {

class ChatScreenCallTest : public ChatScreenTest {
protected:
    // Bob's call ringing for alice, put straight into the server's state.
    std::string ringFor(const std::string& callee) {
        devserver::Call call;
        call.id = ids::newId();
        call.chatId = ids::newId();
        call.caller = "bob";
        call.callee = callee;
        call.callerDevice = std::string(32, 'b');
        call.state = "ringing";
        call.mode = "cloud";
        call.created = devserver::nowSeconds();
        call.callerSeen = call.created;
        call.serial = ++server_.state().lastCallSerial;
        server_.state().calls[call.id] = call;
        return call.id;
    }
};

TEST_F(ChatScreenCallTest, RingingCallShowsInTheBarAndClosingTheScreenDeclinesItBeforeTheTransportCloses) {
    Account& alice = open("alice");
    QWidget* bar = need<QWidget>(alice.window.get(), "callPanel");
    EXPECT_FALSE(bar->isVisible());
    const std::string id = ringFor("alice");
    const auto calls = alice.screen()->session().calls();
    ASSERT_TRUE(waitUntil([&] { return calls->incoming(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible(); }));
    EXPECT_EQ(need<QLabel>(bar, "callPanel.headline")->text(), l10n::tr("s376") + " · bob");
    screenshot(alice.window.get(), "chat-screen-incoming-call-en");

    const std::shared_ptr<ApiTransport> transport = alice.transport;
    alice.window.reset();
    // The decline reaches the server; only then does the transport close.
    ASSERT_TRUE(waitUntil([&] { return transport->isClosed(); }, 5000));
    EXPECT_EQ(server_.state().calls.at(id).state, "declined");
}

TEST_F(ChatScreenCallTest, AskedToEndTheProgramDeclinesARingingCallAtTheServer) {
    Account& alice = open("alice");
    const std::string id = ringFor("alice");
    const auto calls = alice.screen()->session().calls();
    ASSERT_TRUE(waitUntil([&] { return calls->incoming(); }, 10000));
    // The desktop's quit waits for the quit guards, then the program ends without turning the loop again.
    runTask(host->quit());
    EXPECT_EQ(server_.state().calls.at(id).state, "declined");
}

TEST_F(ChatScreenCallTest, TheBarsCallButtonStartsACallWithThePeerOfTheOpenChat) {
    open("bob");
    Account& alice = open("alice");
    ChatScreen& screen = *alice.screen();
    const std::string key = runTask(screen.directory().createChat(ids::newId(), "bob", "cloud", ""));
    cycle(screen);
    screen.openPeer(key);
    const auto calls = screen.session().calls();
    // The call the controller tracks right after the press (the test platform has no media to go on with).
    std::optional<CallController::Record> started;
    calls->addListener([&] {
        if (!started && calls->call()) started = *calls->call();
    });
    auto* call = need<QToolButton>(alice.window.get(), "chatAppBar.add_ic_call");
    ASSERT_TRUE(call->isEnabled());
    call->click();
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    EXPECT_EQ(started->at("callee").as_string(), "bob");
    EXPECT_EQ("@" + std::string(started->at("chat_id").as_string()), key);
    EXPECT_EQ(started->at("caller").as_string(), "alice");
}

}  // namespace
}  // namespace tavik::test
