/*
 * Checks the small dialogs around chats: choosing a conversation with a contact, yes/no questions,
 * and the switch for notices. The usual path is to seed data or build a model, open a window,
 * watch the dialog's coroutine, act on its buttons and wait for the watched result. The notice
 * tests put a fake bridge under the model, whose log shows the order of effects and whose gate
 * holds a switch-on halfway. The last test destroys the window while a request is held and only
 * then lets the request end.
 */
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/dialog_column.h"
#include "dialogs_fixture.h"
#include "tavik_messenger/chat/chat_dialogs.h"
#include "tavik_messenger/chat/new_chat_dialog.h"
#include "tavik_messenger/device/device_monitor.h"
#include "tavik_messenger/directory/contact_dialog.h"
#include "tavik_messenger/notifications/bridge_io.h"
#include "tavik_messenger/notifications/controller.h"

namespace tavik::test {
namespace {

// Four distinct ids of 32 characters. A chat's conversation key is "@" followed by its id, as in
// the button names and the expected results below.
const std::string kWork(32, 'a');
const std::string kSecret(32, 'b');
const std::string kPad(32, 'c');
const std::string kCarol(32, 'd');

// Builds a chat record in the form that seed() takes under "chats". An empty title is allowed and
// makes the list fall back to the peer's id.
bj::object chat(const std::string& id, const std::string& peer, const std::string& mode, const std::string& title) {
    return {{"id", id}, {"mode", mode}, {"title", title}, {"creator_id", "me"}, {"peer_id", peer}};
}

class ChatDialogsTest : public DialogsTest {};

TEST_F(ChatDialogsTest, ContactConversationsListEveryChatWithThePeerThenTheNewChatEntry) {
    bj::object chats;
    for (const auto& c : {chat(kWork, "bob", "cloud", "Work & play"), chat(kSecret, "bob", "dh", ""),
                          chat(kPad, "bob", "otp", "Pad"), chat(kCarol, "carol", "cloud", "Carol")})
        chats[c.at("id").as_string()] = c;
    // With a conversation of the days before chat ids, whose key is the peer.
    seed({{"chats", chats}, {"contacts", bj::object{{"bob", "Robert"}}}}, nullptr, bj::array{legacyMessage(1, "bob")});
    // Three chats with bob and the legacy conversation make 4; the chat with carol is left out.
    ASSERT_EQ(contactConversations(*dir, "bob").size(), 4u);

    struct Case {
        const char* name;
        std::function<void(ChatDialogsTest&)> act;
        ContactChoice::Kind kind;
        std::string key;
    };
    // Each case gives one way to end the dialog with the kind and key it must return. Only a
    // chosen conversation carries a key; new chat and Esc leave it empty.
    const Case cases[] = {
        {"a conversation",
         [](ChatDialogsTest& t) { click(t.button(("contactConversation.@" + kSecret).c_str())); },
         ContactChoice::Kind::Conversation, "@" + kSecret},
        {"new chat", [](ChatDialogsTest& t) { click(t.button("contactNewChat")); }, ContactChoice::Kind::NewChat,
         ""},
        {"dismissed", [](ChatDialogsTest& t) { press(t.dialog(), Qt::Key_Escape); }, ContactChoice::Kind::None,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(900, 700);
        auto choosing = watch(chooseContactConversation(navigator, dir, "bob"));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        EXPECT_EQ(dialog()->windowTitle(), "Robert");
        QStringList texts;
        // The accessible name holds the label as a person reads it, with a single ampersand, so it
        // is compared here and the button text separately below.
        for (auto* b : top()->findChildren<QPushButton*>()) {
            if (b->objectName().startsWith("contactConversation.")) texts << b->accessibleName();
        }
        // Both lists are sorted, so this comparison does not depend on the order in which the
        // buttons are found.
        texts.sort();
        // The secret chat has no title and shows as "DH · bob": the fallback is the peer id, not
        // the contact name Robert, which appears only in the window title. The legacy conversation
        // is labelled the same way.
        QStringList expected{l10n::tr("s060") + " · Work & play", "DH · bob", "OTP · Pad", l10n::tr("s061") + " · bob"};
        expected.sort();
        EXPECT_EQ(texts, expected);
        // An ampersand in a title is shown, not taken as a shortcut mark.
        EXPECT_EQ(button(("contactConversation.@" + kWork).c_str())->text(), l10n::tr("s060") + " · Work && play");
        EXPECT_EQ(button("contactNewChat")->text(), l10n::tr("s062"));
        if (c.kind == ContactChoice::Kind::None) shot("contact-conversations");
        c.act(*this);
        ASSERT_TRUE(waitUntil([&] { return choosing->done; }));
        EXPECT_EQ(choosing->value->kind, c.kind);
        EXPECT_EQ(choosing->value->key, c.key);
        // Each case needs its own window and navigator, so this one goes before the next open().
        window.reset();
    }
}

TEST_F(ChatDialogsTest, ProtectionLabels) {
    EXPECT_EQ(protectionLabel("otp"), "OTP");
    EXPECT_EQ(protectionLabel("dh"), "DH");
    EXPECT_EQ(protectionLabel("cloud"), l10n::tr("s060"));
    EXPECT_EQ(protectionLabel("legacy"), l10n::tr("s061"));
}

TEST_F(ChatDialogsTest, QuestionsAnswerYesOnlyForTheirConfirmButton) {
    struct Case {
        const char* name;
        bool action;  // actionConfirm, else the chat deletion question
        const char* press;
        bool answer;
    };
    // Each question is answered in three ways. A null `press` stands for Esc, which must count as
    // no, just like the cancel button.
    const Case cases[] = {
        {"delete: yes", false, "confirmAccept", true},  {"delete: no", false, "confirmCancel", false},
        {"delete: Esc", false, nullptr, false},          {"link: continue", true, "actionContinue", true},
        {"link: cancel", true, "actionCancel", false},   {"link: Esc", true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(900, 700);
        // Both calls give a watched bool, so one variable serves both questions. The names carry
        // markup on purpose: the checks below expect the tags back letter for letter.
        auto asking = c.action ? watch(actionConfirm(navigator, "Join", "<b>Night</b> owls"))
                               : watch(confirmChatDeletion(navigator, "<b>Robert</b>"));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        if (c.action) {
            EXPECT_EQ(shown("actionConfirmText"), "<b>Night</b> owls");
            EXPECT_EQ(button("actionContinue")->text(), l10n::tr("action_continue"));
            if (c.answer) shot("action-confirm");
        } else {
            EXPECT_EQ(dialog()->windowTitle(), l10n::tr("s064"));
            EXPECT_EQ(shown("confirmText"), l10n::tr("s065", {"<b>Robert</b>"}));
            if (c.answer) shot("chat-delete-question");
        }
        if (c.press != nullptr) {
            click(button(c.press));
        } else {
            press(dialog(), Qt::Key_Escape);
        }
        ASSERT_TRUE(waitUntil([&] { return asking->done; }));
        EXPECT_EQ(*asking->value, c.answer);
        window.reset();
    }
}

// The desktop host's notice switch, with a switch-on that may fail and may be held back.
class SwitchBridge : public NotificationBridge {
public:
    // What the bridge reports as its state. Only enable() and disable() change it, and a failed
    // enable() leaves it as it was.
    bool on = true;
    bool failEnable = false;
    // Borrowed from the fixture. It must be set before disable() runs, which writes through it
    // without a null check.
    std::vector<std::string>* log = nullptr;
    // When null, enable() goes straight on; when set, enable() waits until the gate is opened.
    std::shared_ptr<Gate> gate;

    bool hasHost() const override { return true; }
    QCoro::Task<NotificationState> activate(std::string, WakeCallback) override { co_return current(); }
    QCoro::Task<NotificationState> state() override { co_return current(); }
    QCoro::Task<NotificationState> enable() override {
        if (gate) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
        // Checked after the gate, so the value at the time of release counts, and thrown before
        // `on` changes, so a refused switch-on leaves the notices off.
        if (failEnable) throw std::runtime_error("host refused");
        on = true;
        co_return current();
    }
    QCoro::Task<void> disable() override {
        log->push_back("notices off");
        on = false;
        co_return;
    }
    QCoro::Task<bj::object> subscription() override { co_return bj::object{}; }

private:
    // The permission is reported as granted in every state, so only `on` differs between the
    // tests.
    NotificationState current() const { return NotificationState{kPermissionGranted, on}; }
};

class NotificationDialogTest : public DialogsTest {
public:
    // Builds a model over a SwitchBridge in the given state and activates it before returning, so
    // a test can check active() at once. The transport under it answers each request with an empty
    // object.
    std::shared_ptr<Notifications> notifications(bool on) {
        auto made = std::make_unique<SwitchBridge>();
        // The raw pointer is taken before ownership moves into the model. It lets a test change
        // the bridge later, but only while its new owner is alive.
        bridge = made.get();
        bridge->on = on;
        bridge->log = &log;
        auto fake = std::make_shared<FakeMessageTransport>();
        fake->handler = [](const RecordedRequest&) { return bj::object{}; };
        auto result = Notifications::create(fake, "https://chat.example.org", "me", std::move(made),
                                            device_monitor::programDeviceId);
        runTask(result->activate([](bool) {}));
        return result;
    }
    std::function<QCoro::Task<void>()> endCall() {
        // The lambda is no coroutine itself; it hands the log's address to a static one. The
        // address is copied into the coroutine's frame, so the task does not need the lambda to
        // stay alive.
        return [this]() -> QCoro::Task<void> { return recordCallEnd(&log); };
    }
    static QCoro::Task<void> recordCallEnd(std::vector<std::string>* log) {
        log->push_back("call ended");
        co_return;
    }

    // Null until notifications() has run, and replaced by each further call to it.
    SwitchBridge* bridge = nullptr;
    std::vector<std::string> log;
    // Holds watched dialogs of different result types after the function that started them has
    // returned. The pointers are untyped because the tests that use this never read the results.
    std::vector<std::shared_ptr<void>> keep;
};

TEST_F(NotificationDialogTest, SwitchingOffEndsTheCallFirstAndTheButtonFollowsTheState) {
    auto model = notifications(true);
    ASSERT_TRUE(model->active());
    open(900, 700);
    auto showing = watch(notificationSettingsDialog(navigator, model, endCall()));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    // The button names the action on offer: s075 while notices are on, s076 while they are off.
    EXPECT_EQ(button("notificationToggle")->text(), l10n::tr("s075"));
    EXPECT_TRUE(spansItsDialog(find(top(), "notificationSettings")));
    shot("notification-settings");
    click(button("notificationToggle"));
    ASSERT_TRUE(waitUntil([&] { return button("notificationToggle")->text() == l10n::tr("s076"); }));
    // Both steps write to the same log, so comparing the whole list proves the order: the call
    // ends before the notices go off.
    EXPECT_EQ(log, (std::vector<std::string>{"call ended", "notices off"}));
    EXPECT_FALSE(model->active());

    // Switching on again leaves a running call alone.
    click(button("notificationToggle"));
    ASSERT_TRUE(waitUntil([&] { return button("notificationToggle")->text() == l10n::tr("s075"); }));
    // The log still has the two entries from switching off. A third one would mean that switching
    // on had run the end-of-call callback or disable().
    EXPECT_EQ(log.size(), 2u);
    click(button("notificationClose"));
    ASSERT_TRUE(waitUntil([&] { return showing->done; }));
}

TEST_F(NotificationDialogTest, AFailedSwitchShowsItsStatusAndKeepsTheDialogOpen) {
    auto model = notifications(false);
    bridge->failEnable = true;
    // The closed gate stops enable() midway. Without it the switch could finish before the
    // progress and the locked buttons were seen.
    bridge->gate = Gate::closedShared();
    open(900, 700);
    auto showing = watch(notificationSettingsDialog(navigator, model, endCall()));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_EQ(button("notificationToggle")->text(), l10n::tr("s076"));
    click(button("notificationToggle"));
    ASSERT_TRUE(waitUntil([&] { return visible("notificationProgress"); }));
    EXPECT_FALSE(button("notificationToggle")->isEnabled());
    EXPECT_FALSE(button("notificationClose")->isEnabled());
    // Now enable() runs on to its throw. The button becoming usable again marks the end of the
    // attempt.
    bridge->gate->open();
    ASSERT_TRUE(waitUntil([&] { return button("notificationToggle")->isEnabled(); }));
    EXPECT_EQ(shown("notificationStatus"), l10n::tr("s074"));
    EXPECT_EQ(model->status(), l10n::tr("s074"));
    EXPECT_FALSE(visible("notificationProgress"));
    EXPECT_FALSE(showing->done);
    // A failed switch-on must neither end the call nor switch anything off.
    EXPECT_TRUE(log.empty());
    shot("notification-settings-failed");
}

// The status line is kept as a text key, not as the text of the language it was set in: set in English, it
// shows in Hindi when the dialog opens after a change of language, and follows a change while it is open.
TEST_F(NotificationDialogTest, TheStatusLineFollowsALanguageChange) {
    // The first round ends on the status of a successful switch-off, s117. The second goes one
    // click further and ends on the failure, s074.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        language("en");
        auto model = notifications(true);
        open(900, 700);
        auto showing = watch(notificationSettingsDialog(navigator, model, endCall()));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        // The flag affects enable() only, so the first click switches off in both rounds. The
        // failing round then tries to switch on again and is refused.
        bridge->failEnable = failing;
        click(button("notificationToggle"));
        ASSERT_TRUE(waitUntil([&] { return button("notificationToggle")->isEnabled(); }));
        if (failing) {
            click(button("notificationToggle"));
            ASSERT_TRUE(waitUntil([&] { return shown("notificationStatus") == l10n::tr("s074"); }));
        }
        const char* status = failing ? "s074" : "s117";
        // Kept to prove two things later: the Hindi text differs from it, and going back to
        // English restores it exactly.
        const QString english = shown("notificationStatus");
        EXPECT_EQ(english, l10n::tr(status));
        click(button("notificationClose"));
        ASSERT_TRUE(waitUntil([&] { return showing->done; }));

        // The dialog is closed at this point, so the second one can only take the status from the
        // model, which must translate it anew.
        language("hi");
        auto again = watch(notificationSettingsDialog(navigator, model, endCall()));
        ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        EXPECT_EQ(shown("notificationStatus"), l10n::tr(status));
        EXPECT_NE(shown("notificationStatus"), english);
        // Notices are off in both rounds, since the refused switch-on changed nothing, so the
        // button offers switching on.
        EXPECT_EQ(button("notificationToggle")->text(), l10n::tr("s076"));
        if (!failing) shot("notification-settings-off");
        // The dialog stays open here, and the text is checked without waiting: the change must
        // reach the label within this call.
        language("en");
        EXPECT_EQ(shown("notificationStatus"), english);
        window.reset();
    }
}

TEST_F(ChatDialogsTest, ScreenshotsInHindi) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    language("hi");
    bj::object chats;
    for (const auto& c : {chat(kWork, "bob", "cloud", "काम"), chat(kSecret, "bob", "dh", "")})
        chats[c.at("id").as_string()] = c;
    seed({{"chats", chats}, {"contacts", bj::object{{"bob", "रॉबर्ट"}}}});
    open(900, 700);
    auto choosing = watch(chooseContactConversation(navigator, dir, "bob"));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    shot("contact-conversations");
    // The dialog is never answered; dropping the window gets rid of it before the next picture.
    window.reset();
    open(900, 700);
    auto deleting = watch(confirmChatDeletion(navigator, "रॉबर्ट"));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    shot("chat-delete-question");
    window.reset();
    open(900, 700);
    auto linking = watch(actionConfirm(navigator, l10n::tr("action_community"),
                                       l10n::tr("action_community_confirm", {"रात के उल्लू"})));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    shot("action-confirm");
}

TEST_F(NotificationDialogTest, ScreenshotsInHindi) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    language("hi");
    auto model = notifications(true);
    open(900, 700);
    auto showing = watch(notificationSettingsDialog(navigator, model, endCall()));
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    shot("notification-settings");
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

// Each dialog is destroyed with its window while its request still runs; the request's end must touch
// nothing of it (run under the asan preset).
TEST_F(NotificationDialogTest, DialogsGoneMidRequestTouchNothing) {
    // `start` opens one dialog and sets off its request. It receives a closed gate and must put it
    // where that request will stop.
    struct Case {
        const char* name;
        std::function<void(NotificationDialogTest&, std::shared_ptr<Gate>)> start;
    };
    const Case cases[] = {
        {"contact save",
         [](NotificationDialogTest& t, std::shared_ptr<Gate> gate) {
             t.transport->routes["POST /api/v1/contacts"] = [](const RecordedRequest&) { return bj::object{}; };
             t.transport->gate = gate;
             // The watch must outlive this lambda, because the dialog's coroutine is still
             // unfinished when the lambda returns.
             t.keep.push_back(watch(directory_view::editContact(t.navigator, t.dir, std::nullopt)));
             ASSERT_TRUE(waitUntil([&] { return t.dialog() != nullptr; }));
             click(t.button("contactSave"));
         }},
        {"new chat",
         [](NotificationDialogTest& t, std::shared_ptr<Gate> gate) {
             t.transport->gate = gate;
             t.keep.push_back(watch(createChatDialog(t.navigator, t.dir, "bob")));
             ASSERT_TRUE(waitUntil([&] { return t.dialog() != nullptr; }));
             click(t.button("newChatCreate"));
         }},
        {"notification switch",
         [](NotificationDialogTest& t, std::shared_ptr<Gate> gate) {
             auto model = t.notifications(false);
             // Switching on goes through the bridge, so the gate belongs there and not on the
             // transport as in the other two cases.
             t.bridge->gate = gate;
             t.keep.push_back(watch(notificationSettingsDialog(t.navigator, model, t.endCall())));
             ASSERT_TRUE(waitUntil([&] { return t.dialog() != nullptr; }));
             click(t.button("notificationToggle"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = Gate::closedShared();
        open(900, 700);
        c.start(*this, gate);
        // The order matters from here on. The request first gets time to reach the gate, then the
        // window goes, and only then does the gate open, so the code after the wait runs with its
        // dialog already destroyed.
        settle();
        window.reset();
        settle();
        gate->open();
        settle();
        // The transport is shared by the cases, so a finished case must not leave its gate behind.
        transport->gate.reset();
    }
}

}  // namespace
}  // namespace tavik::test
