/*
 * Drives the new chat dialog through its widgets and checks both the requests it sends and the key
 * its task returns. A test opens a window, starts the dialog as a watched task, fills the form and
 * waits for the task or the error line. The scripted create route fails while a counter is above
 * zero, then stores the chat in the list that the GET route serves. To look at the busy form, a
 * test closes the transport's gate and opens it again so that the task can end.
 */
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "support/dialog_column.h"
#include "dialogs_fixture.h"
#include "tavik_messenger/chat/new_chat_dialog.h"

namespace tavik::test {
namespace {

class NewChatDialogTest : public DialogsTest {
public:
    void SetUp() override {
        DialogsTest::SetUp();
        transport->routes["POST /api/v1/chats"] = [this](const RecordedRequest& r) {
            // Counts down per create request: with failures = 2 the first two tries throw and the
            // third one is stored.
            if (failures > 0) {
                --failures;
                failure();
            }
            const auto& b = r.body->as_object();
            chats.push_back(bj::object{{"id", b.at("id")}, {"mode", b.at("mode")}, {"title", b.at("title")},
                                       {"creator_id", "me"}, {"peer_id", b.at("peer_id")}});
            return bj::object{};
        };
        transport->routes["GET /api/v1/chats"] = [this](const RecordedRequest&) {
            return bj::object{{"chats", chats}};
        };
    }

    // Needs a window wide enough for a dialog: at width 600 the form opens as a page and dialog()
    // stays null. EXPECT is used because ASSERT cannot leave a function that returns a value.
    std::shared_ptr<Watched<std::optional<std::string>>> openDialog(std::string recipient = "") {
        auto creating = watch(createChatDialog(navigator, dir, std::move(recipient)));
        EXPECT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
        return creating;
    }
    // The ids the create requests asked for, in order.
    std::vector<std::string> askedIds() const {
        std::vector<std::string> ids;
        // Refused tries are recorded too, so two failures and a success give three ids.
        for (const auto& r : transport->requests) {
            if (r.method == "POST") ids.emplace_back(r.body->as_object().at("id").as_string());
        }
        return ids;
    }
    void create() { test::click(button("newChatCreate")); }
    void waitForError() {
        ASSERT_TRUE(waitUntil([&] { return !shown("newChatError").isEmpty(); }));
        EXPECT_EQ(shown("newChatError"), l10n::tr("s277"));
    }

    int failures = 0;
    // Must throw: if it returned, the route would go on and create the chat. The default leads to
    // the s277 line that waitForError expects.
    std::function<void()> failure = [] { throw ApiException(404, "unknown_user"); };
    bj::array chats;
};

TEST_F(NewChatDialogTest, CreatesTheChatFromTheTrimmedFormAndReturnsItsKey) {
    open(900, 700);
    auto creating = openDialog();
    EXPECT_EQ(input("newChatRecipient")->text(), "");
    EXPECT_EQ(dialog()->windowTitle(), l10n::tr("s186"));
    EXPECT_TRUE(spansItsDialog(find(top(), "newChatDialog")));
    // The outer blanks must not reach the server: "  bob " is sent as "bob" and " Plans  " as
    // "Plans".
    type(input("newChatRecipient"), "  bob ");
    type(input("newChatTitle"), " Plans  ");
    click(find<QToolButton>(top(), "newChatMode.dh"));
    shot("new-chat-dialog");
    create();
    ASSERT_TRUE(waitUntil([&] { return creating->done; }));
    const auto ids = askedIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9a-f]{32}")));
    // The whole line is compared, so the order of the JSON keys counts too.
    EXPECT_EQ(transport->lines().front(),
              R"(POST /api/v1/chats {"id":")" + ids[0] + R"(","peer_id":"bob","mode":"dh","title":"Plans"})");
    // The key is @ plus the id from the request, and the directory must know the chat by the time
    // the task ends.
    EXPECT_EQ(*creating->value, std::optional<std::string>("@" + ids[0]));
    EXPECT_EQ(dir->entry("@" + ids[0]).mode, "dh");
}

TEST_F(NewChatDialogTest, EnterInAFieldCreatesTheChatAsDialogAndAsPage) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "dialog" : "page");
        open(wide ? 900 : 600, 800);
        // openDialog would wait in vain for the page, so this waits for the title field instead.
        auto creating = watch(createChatDialog(navigator, dir, ""));
        ASSERT_TRUE(waitUntil([&] { return input("newChatTitle") != nullptr && input("newChatTitle")->isVisible(); }));
        EXPECT_EQ(dialog() != nullptr, wide);
        type(input("newChatRecipient"), "bob");
        press(input("newChatRecipient"), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return creating->done; }));
        ASSERT_TRUE(creating->value->has_value());
        EXPECT_EQ(askedIds().size(), 1u);
        // The transport outlives the window; without this the second round would count two ids.
        transport->requests.clear();
    }
}

TEST_F(NewChatDialogTest, ARetryKeepsTheChatIdOnlyWhileTheFormIsUnchanged) {
    struct Case {
        const char* name;
        std::function<void(NewChatDialogTest&)> change;
        bool sameId;
    };
    // Typed text is added to "Hi" and "bob": "Hi  " trims back to "Hi" and keeps the id, "Hi!" and
    // "bob2" do not.
    const Case cases[] = {
        {"unchanged", [](NewChatDialogTest&) {}, true},
        {"only blanks added", [](NewChatDialogTest& t) { type(t.input("newChatTitle"), "  "); }, true},
        {"title changed", [](NewChatDialogTest& t) { type(t.input("newChatTitle"), "!"); }, false},
        {"recipient changed", [](NewChatDialogTest& t) { type(t.input("newChatRecipient"), "2"); }, false},
        {"mode changed",
         [](NewChatDialogTest& t) { click(find<QToolButton>(t.top(), "newChatMode.otp")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport->requests.clear();
        chats = bj::array{};
        open(900, 700);
        auto creating = openDialog("bob");
        EXPECT_EQ(input("newChatRecipient")->text(), "bob");
        type(input("newChatTitle"), "Hi");
        // Two failures for three tries: ids[0] and ids[1] come from the same form, ids[2] from the
        // form after the change.
        failures = 2;
        create();
        waitForError();
        // The same form again fails again: the dialog stays with its fields.
        create();
        // Relies on a new try clearing the error line; text left from the first one would end this
        // wait at once.
        waitForError();
        EXPECT_EQ(input("newChatTitle")->text(), "Hi");
        c.change(*this);
        create();
        ASSERT_TRUE(waitUntil([&] { return creating->done; }));
        const auto ids = askedIds();
        ASSERT_EQ(ids.size(), 3u);
        EXPECT_EQ(ids[1], ids[0]);
        EXPECT_EQ(ids[2] == ids[0], c.sameId);
        EXPECT_EQ(*creating->value, std::optional<std::string>("@" + ids[2]));
        window.reset();
    }
}

// The error line names what to change: the title when the server refused it, the connection when there was
// none, the recipient otherwise.
TEST_F(NewChatDialogTest, TheErrorLineSaysWhatWentWrong) {
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* key;
    } cases[] = {
        {"unknown recipient", [] { throw ApiException(404, "user_not_found"); }, "s277"},
        {"title refused", [] { throw ApiException(400, "invalid_title"); }, "new_chat_title_refused"},
        {"recipient blocked the user", [] { throw ApiException(403, "user_blocked"); }, "new_chat_blocked"},
        {"no connection", [] { throw ConnectionError("refused"); }, "new_chat_no_connection"},
        {"timed out", [] { throw TimeoutError("slow"); }, "new_chat_no_connection"},
        {"other refusal", [] { throw ApiException(409, "chat_exists"); }, "s277"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(900, 700);
        auto creating = openDialog("bob");
        failure = c.fail;
        failures = 1;
        create();
        // waitForError does not fit here, as it insists on s277 while the expected line differs by
        // case.
        ASSERT_TRUE(waitUntil([&] { return !shown("newChatError").isEmpty(); }));
        EXPECT_EQ(shown("newChatError"), l10n::tr(c.key));
        EXPECT_FALSE(creating->done);
        window.reset();
    }
}

TEST_F(NewChatDialogTest, TheErrorLineIsClearedWhenTheNextTryStarts) {
    open(900, 700);
    auto creating = openDialog("bob");
    failures = 1;
    create();
    waitForError();
    // With the answer held back the second try stays under way, so the cleared line can be seen
    // before the task ends.
    transport->gate = Gate::closedShared();
    create();
    ASSERT_TRUE(waitUntil([&] { return !button("newChatCreate")->isEnabled(); }));
    EXPECT_EQ(shown("newChatError"), QString());
    transport->gate->open();
    ASSERT_TRUE(waitUntil([&] { return creating->done; }));
    EXPECT_TRUE(creating->value->has_value());
}

TEST_F(NewChatDialogTest, ModeNoteFollowsTheChoiceAndBusyLocksTheForm) {
    open(900, 700);
    auto creating = openDialog();
    EXPECT_EQ(shown("newChatModeNote"), l10n::tr("s274"));
    // cloud shares its note with the state at the start. Coming last, its click has to change s275
    // back to s274 to pass.
    const std::pair<const char*, const char*> notes[] = {{"otp", "s273"}, {"dh", "s275"}, {"cloud", "s274"}};
    for (const auto& [mode, note] : notes) {
        click(find<QToolButton>(top(), QString("newChatMode.") + mode));
        EXPECT_EQ(shown("newChatModeNote"), l10n::tr(note)) << mode;
    }
    type(input("newChatTitle"), QString(90, QChar('t')));
    EXPECT_EQ(input("newChatTitle")->text().size(), 80);

    type(input("newChatRecipient"), "bob");
    transport->gate = Gate::closedShared();
    create();
    ASSERT_TRUE(waitUntil([&] { return !button("newChatCreate")->isEnabled(); }));
    EXPECT_FALSE(button("newChatCancel")->isEnabled());
    EXPECT_FALSE(input("newChatRecipient")->isEnabled());
    EXPECT_FALSE(need<QToolButton>(top(), "newChatMode.otp")->isEnabled());
    press(dialog(), Qt::Key_Escape);
    // Gives a close the time to happen; checked right after the key, a dialog about to vanish
    // could still be there.
    settle();
    EXPECT_NE(dialog(), nullptr) << "Esc must wait while the chat is created";
    transport->gate->open();
    ASSERT_TRUE(waitUntil([&] { return creating->done; }));
    EXPECT_TRUE(creating->value->has_value());
}

TEST_F(NewChatDialogTest, CancelAndEscReturnNothingAndCreateNothing) {
    for (bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "cancel");
        open(900, 700);
        auto creating = openDialog("bob");
        if (esc) {
            press(dialog(), Qt::Key_Escape);
        } else {
            test::click(button("newChatCancel"));
        }
        // Both ways out end the task with an empty optional, where a created chat would give its
        // key.
        ASSERT_TRUE(waitUntil([&] { return creating->done; }));
        EXPECT_FALSE(creating->value->has_value());
        EXPECT_TRUE(transport->requests.empty());
        window.reset();
    }
}

TEST_F(NewChatDialogTest, ScreenshotsInHindi) {
    if (!screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    // Chosen before the window opens, so that the dialog is built with Hindi texts. shot adds the
    // language to the name, which keeps this picture apart from the one of the first test.
    language("hi");
    open(900, 700);
    auto creating = openDialog("bob");
    click(find<QToolButton>(top(), "newChatMode.otp"));
    failures = 1;
    create();
    waitForError();
    shot("new-chat-dialog");
}

}  // namespace
}  // namespace tavik::test
