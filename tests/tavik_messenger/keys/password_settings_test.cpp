/*
 * Tests the password change form on real widgets, as a boxed dialog in a large window and as a
 * full page in a small one. Most tests fill the three fields, press the primary button and then
 * compare field errors, the error line and the requests the transport recorded. A gated transport
 * holds a request until its gate is opened, which lets a test look at the form while it is saving
 * or remove the window before the answer arrives. The last part changes a password at the local
 * server and signs in with the new one.
 */
#include "tavik_messenger/keys/password_settings.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/dialog_window.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/password_field.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik {
namespace {

using test::find;
using test::need;
using test::waitUntil;

// Four bytes of UTF-8 each.
QString emoji(int count) {
    // Each character is one code point but a surrogate pair in the QString, so `emoji(12)` has 12
    // code points, 24 UTF-16 units and 48 UTF-8 bytes. That tells apart limits counted in
    // characters from limits counted in bytes.
    QString text;
    for (int i = 0; i < count; ++i) text += QString::fromUcs4(U"\U0001F600", 1);
    return text;
}

// Needs `open` before `show`, which uses the `navigator` of that window. The helpers search below
// `top()` on every call, so they work for the dialog and the page alike.
class PasswordPageTest : public test::DialogWindowTest {
protected:
    // Opens the page and returns its task.
    std::shared_ptr<test::Watched<void>> show(std::shared_ptr<MessageTransport> transport) {
        // Tests pass a copy of their shared pointer, so they can still read the recorded requests
        // after the page has gone.
        return test::watch(password_settings::showPasswordSettings(navigator, std::move(transport)));
    }
    test::Found<ui::TextField> field(const char* name) { return test::lookUp<ui::TextField>(top(), name); }
    // Sets the texts directly without moving the focus, so a focus seen later comes from the form
    // itself or from the test.
    void fill(const QString& current, const QString& next, const QString& confirmation) {
        field("passwordCurrent")->lineEdit()->setText(current);
        field("passwordNew")->lineEdit()->setText(next);
        field("passwordConfirm")->lineEdit()->setText(confirmation);
    }
    // A hidden label counts as no error, whatever text it still holds.
    QString errorLine() {
        auto* label = need<QLabel>(top(), "passwordError");
        return label->isVisible() ? label->text() : QString();
    }
};

TEST_F(PasswordPageTest, FullPageBelowSevenHundredBySixHundredAndABoxedDialogFromThere) {
    struct Case {
        int width, height;
        bool dialog;
        QSize box;
    };
    // The first two sizes each miss one bound, 699 in width and 500 in height; 700 by 600 meets
    // both exactly. The box is 580 wide in both dialog cases. Its height is 48 less than the
    // window at 600 (552), but at 900 it is 720 and not 852, so it does not simply grow with the
    // window.
    const Case cases[] = {{699, 900, false, {}},
                          {800, 500, false, {}},
                          {700, 600, true, {580, 552}},
                          {1280, 900, true, {580, 720}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        open(c.width, c.height);
        auto page = show(std::make_shared<test::FakeMessageTransport>());
        EXPECT_EQ(panel() != nullptr, c.dialog);
        // The page is pushed on top of the root, giving a depth of 2, while the dialog lies over
        // the window and leaves the navigator's stack alone.
        EXPECT_EQ(navigator->depth(), c.dialog ? 1 : 2);
        if (c.dialog) {
            EXPECT_EQ(panel()->panel()->size(), c.box);
        }
        auto* frame = find<PasswordSettings>(top(), "passwordSettings");
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        if (!c.dialog) {
            EXPECT_EQ(frame->width(), c.width);
        }
        // The back button has to end the task in both forms, and the page has to take itself off
        // the stack.
        test::click(find(top(), "keyFlowBack"));
        ASSERT_TRUE(waitUntil([&] { return page->done; }));
        EXPECT_EQ(navigator->depth(), 1);
    }
}

TEST_F(PasswordPageTest, LocalChecksStopAtTheFormAndFocusTheFirstFailingField) {
    struct Case {
        const char* name;
        QString current, next, confirmation;
        const char* firstFailing;  // none: the form passes
        // Maps a field name to the text key of its expected error. A field that is missing here
        // must show no error at all.
        std::map<std::string, std::string> errors;
    };
    const QString good = "correct horse battery";
    // With all fields empty the confirmation equals the new password, so no mismatch is reported.
    // "eleven char" is one short of twelve. The emoji cases show that length is also limited in
    // bytes: 12 × 4 = 48 bytes pass, while 19 × 4 = 76 bytes fail although 19 code points are more
    // than enough.
    const Case cases[] = {
        {"all empty",
         "",
         "",
         "",
         "passwordCurrent",
         {{"passwordCurrent", "password_current"}, {"passwordNew", "s021"}}},
        {"new too short", good, "eleven char", "eleven char", "passwordNew", {{"passwordNew", "s021"}}},
        {"12 code points of 4 bytes (48 bytes)", good, emoji(12), emoji(12), nullptr, {}},
        {"19 code points of 4 bytes (76 bytes)",
         good,
         emoji(19),
         emoji(19),
         "passwordNew",
         {{"passwordNew", "s021"}}},
        {"confirmation with a trailing blank",
         good,
         "a brand new password",
         "a brand new password ",
         "passwordConfirm",
         {{"passwordConfirm", "password_mismatch"}}},
        // Never trimmed: blanks around the current password count as typed.
        {"blank current password", " ", "a brand new password", "a brand new password", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(800, 700);
        // Held at the gate, so that a page that passes stays open.
        auto transport = std::make_shared<test::GatedTransport>();
        transport->gate.close();
        show(transport);
        fill(c.current, c.next, c.confirmation);
        // A passing form sends its request from here and then stays held; `settle` gives the event
        // loop the turns this needs before anything is checked.
        test::click(find(top(), "keyFlowPrimary"));
        test::settle();
        for (const char* name : {"passwordCurrent", "passwordNew", "passwordConfirm"}) {
            const auto it = c.errors.find(name);
            EXPECT_EQ(field(name)->error(), it == c.errors.end() ? QString() : l10n::tr(it->second)) << name;
        }
        if (c.firstFailing == nullptr) {
            // Comparing the whole serialized body also proves that the confirmation is not sent
            // along and that a current password of one blank arrives as that blank.
            ASSERT_EQ(transport->requests.size(), 1u);
            EXPECT_EQ(json::compact(*transport->requests[0].body),
                      json::compact(boost::json::object{{"current_password", c.current.toStdString()},
                                                        {"new_password", c.next.toStdString()}}));
        } else {
            EXPECT_TRUE(transport->requests.empty());
            // If several fields fail, as in the all-empty case, the focus goes to the topmost one.
            EXPECT_TRUE(field(c.firstFailing)->lineEdit()->hasFocus());
        }
        // The window goes before the gate opens, so the answer cannot change a form that is still
        // on screen.
        window.reset();
        // Let a held request end (it finds no page) so that nothing waits forever.
        transport->gate.open();
        test::settle(20);
    }
}

// Enter moves from field to field and, in the last one, changes the password, on a wide window and as a page.
TEST_F(PasswordPageTest, EnterMovesOnAndInTheLastFieldSaves) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "page");
        open(wide ? 800 : 600, 700);
        auto transport = std::make_shared<test::GatedTransport>();
        transport->gate.close();
        show(transport);
        // The fields may become visible only on a later turn of the event loop, and the focus
        // steps below need them shown.
        ASSERT_TRUE(waitUntil([&] { return field("passwordConfirm") != nullptr && field("passwordConfirm")->isVisible(); }));
        fill("correct horse battery", "a brand new password", "a brand new password");
        const char* order[] = {"passwordCurrent", "passwordNew", "passwordConfirm"};
        field(order[0])->lineEdit()->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 2; ++i) {
            test::press(field(order[i])->lineEdit(), Qt::Key_Return);
            QWidget* next = field(order[i + 1])->lineEdit();
            // Asks the window for its focus widget, which is also set when the window is not the
            // active one, as can happen on a test machine.
            EXPECT_EQ(next->window()->focusWidget(), next) << order[i + 1];
            EXPECT_TRUE(transport->requests.empty());
        }
        // The same key that only moved on in the first two fields submits here.
        test::press(field(order[2])->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 1; }));
        EXPECT_EQ(transport->requests[0].path, "/api/v1/auth/password");
        window.reset();
        transport->gate.open();
        test::settle(20);
    }
}

TEST_F(PasswordPageTest, WhileSavingNothingReactsAndFailuresKeepTheTypedText) {
    struct Case {
        std::function<boost::json::object()> answer;
        const char* key;
    };
    // Builds an answer that throws when the transport calls it, so the failure arrives through the
    // request like a server's refusal.
    const auto refuse = [](int status, const char* code) {
        return [status, code]() -> boost::json::object { throw ApiException(status, code); };
    };
    // The two 403 cases expect different texts, so the error code decides and not the status
    // alone. The last two answers are no exceptions but still failures: one lacks
    // `password_changed`, the other has it as the string "true" instead of a boolean.
    const Case cases[] = {
        {refuse(403, "invalid_current_password"), "password_wrong"},
        {refuse(400, "invalid_password"), "s021"},
        {refuse(429, "too_many_attempts"), "password_limited"},
        {refuse(403, "local_account_session_required"), "password_local_only"},
        {refuse(401, "unauthorized"), "password_failed"},
        {[]() -> boost::json::object { throw ConnectionError("offline"); }, "password_failed"},
        {[] {
             return boost::json::object{{"ok", true}};
         },
         "password_failed"},
        {[] {
             return boost::json::object{{"password_changed", "true"}};
         },
         "password_failed"},
    };
    for (const bool wide : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.key << (wide ? " dialog" : " page"));
            open(wide ? 800 : 480, 700);
            auto transport = std::make_shared<test::GatedTransport>();
            // Refers to the case by reference, which holds because `cases` lives until the end of
            // the test.
            transport->handler = [&c](const test::RecordedRequest&) { return c.answer(); };
            transport->gate.close();
            auto page = show(transport);
            fill("correct horse battery", "a brand new password", "a brand new password");
            test::click(find(top(), "keyFlowPrimary"));
            // The transport records a request before holding it at the gate, so one recorded
            // request means that the form is now waiting for its answer.
            ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 1; }));

            EXPECT_TRUE(need<QProgressBar>(top(), "keyFlowProgress")->isVisible());
            EXPECT_FALSE(need(top(), "keyFlowBack")->isEnabled());
            EXPECT_FALSE(need(top(), "keyFlowPrimary")->isEnabled());
            for (const char* name : {"passwordCurrent", "passwordNew", "passwordConfirm"})
                EXPECT_FALSE(field(name)->isEnabled()) << name;
            // Esc and system back do not close it, a second press sends nothing.
            test::press(wide ? static_cast<QWidget*>(panel()) : field("passwordNew")->lineEdit(),
                        Qt::Key_Escape);
            // Escape and system back are separate ways out, and both have to be ignored while the
            // outcome is unknown. The page would otherwise vanish without telling whether the
            // password was changed.
            navigator->systemBack();
            test::click(find(top(), "keyFlowPrimary"));
            test::settle();
            EXPECT_FALSE(page->done);
            EXPECT_EQ(transport->requests.size(), 1u);

            transport->gate.open();
            // The progress bar disappearing marks the end of the attempt; before that the error
            // line is not yet set.
            ASSERT_TRUE(
                waitUntil([&] { return !need<QProgressBar>(top(), "keyFlowProgress")->isVisible(); }));
            EXPECT_EQ(errorLine(), l10n::tr(c.key));
            // The typed text survives a failure, so the user can correct one field and try again.
            EXPECT_EQ(field("passwordCurrent")->text(), "correct horse battery");
            EXPECT_EQ(field("passwordConfirm")->text(), "a brand new password");
            EXPECT_TRUE(field("passwordNew")->isEnabled());
            EXPECT_FALSE(page->done);
            window.reset();
        }
    }
}

TEST_F(PasswordPageTest, AnAnswerAfterThePageIsGoneTouchesNothing) {
    for (const bool wide : {true, false}) {
        open(wide ? 800 : 480, 700);
        auto transport = std::make_shared<test::GatedTransport>();
        // A refusal is chosen because its handling would write to the error line and the fields,
        // which no longer exist by then.
        transport->handler = [](const test::RecordedRequest&) -> boost::json::object {
            throw ApiException(403, "invalid_current_password");
        };
        transport->gate.close();
        auto page = show(transport);
        fill("correct horse battery", "a brand new password", "a brand new password");
        test::click(find(top(), "keyFlowPrimary"));
        ASSERT_TRUE(waitUntil([&] { return transport->requests.size() == 1; }));
        // The order is the point of the test: the widgets are destroyed while the request is held,
        // and only then does the answer come. The task must still finish, or whoever waits for it
        // would hang.
        window.reset();
        transport->gate.open();
        ASSERT_TRUE(waitUntil([&] { return page->done; }));
        test::settle();
    }
}

// The tooltip names what the next press will do: "show" while the text is hidden and "hide" while
// it is readable. So echo mode and tooltip have to change together.
TEST_F(PasswordPageTest, EyeButtonTogglesWithItsOwnTooltips) {
    open(800, 700);
    show(std::make_shared<test::FakeMessageTransport>());
    auto* current = find<ui::PasswordField>(top(), "passwordCurrent");
    ASSERT_NE(current, nullptr);
    QAction* reveal = current->revealAction();
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(current->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(reveal->toolTip(), l10n::tr("key_show_password"));
    reveal->trigger();
    EXPECT_EQ(current->lineEdit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(reveal->toolTip(), l10n::tr("key_hide_password"));
}

// Runs against the local server instead of a fake transport, so it builds its window itself and
// prepares the screens after the server's own set-up.
class PasswordPageServerTest : public test::DevServerTest {
protected:
    void SetUp() override {
        test::DevServerTest::SetUp();
        test::prepareScreens();
    }
};

TEST_F(PasswordPageServerTest, ChangesThePasswordAtTheLocalServerThenEmptiesTheFieldsAndCloses) {
    std::shared_ptr<ApiTransport> alice = signedIn("alice");
    QMainWindow window;
    auto* navigator = new ui::Navigator;
    window.setCentralWidget(navigator);
    navigator->push(new QLabel("root"));
    test::showAt(&window, 480, 700);

    auto page = test::watch(password_settings::showPasswordSettings(navigator, alice));
    auto* settings = find<PasswordSettings>(&window, "passwordSettings");
    // Only the current password varies between the two attempts. The fields are set anew each
    // time, so the second attempt does not depend on what the first one left in them.
    const auto fill = [&](const char* current) {
        need<ui::TextField>(&window, "passwordCurrent")->setText(current);
        need<ui::TextField>(&window, "passwordNew")->setText("a brand new password");
        need<ui::TextField>(&window, "passwordConfirm")->setText("a brand new password");
        test::click(find(&window, "keyFlowPrimary"));
    };
    // Long enough to pass the local checks, so it is the server that refuses it.
    fill("not my password at all");
    ASSERT_TRUE(waitUntil([&] { return need<QLabel>(&window, "passwordError")->isVisible(); }));
    EXPECT_EQ(need<QLabel>(&window, "passwordError")->text(), l10n::tr("password_wrong"));
    test::screenshot(settings, "password-page-error-en");

    // The same page is used again after the refusal; this time the text is the password alice
    // signed in with.
    fill("correct horse battery");
    ASSERT_TRUE(waitUntil([&] { return page->done; }));
    EXPECT_EQ(navigator->depth(), 1);
    // The message hangs on the navigator and not on the page, so it can be read after the page has
    // closed.
    EXPECT_EQ(ui::SnackBar::of(navigator)->currentText(), l10n::tr("password_changed"));
    // Signs in over a fresh transport, which proves that the server took the new password and not
    // just that the form closed.
    EXPECT_EQ(
        test::outcomeOf(transport()->authenticate("alice", "a brand new password", std::nullopt, false)).kind,
        "ok");
    // The session goes on.
    EXPECT_EQ(test::outcomeOf(alice->me()).kind, "ok");
    // Deletes the navigator while the window and alice's transport still exist; Qt detaches it
    // from the window, so the window does not delete it twice. The loop then runs briefly to
    // finish what is left.
    delete navigator;
    test::settle(20);
}

TEST_F(PasswordPageTest, Screenshots) {
    for (const char* code : {"en", "hi"}) {
        language(code);
        open(900, 800);
        show(std::make_shared<test::FakeMessageTransport>());
        // An empty current password and a new one of five characters fail the local checks, so the
        // picture shows field errors without any request.
        fill("", "short", "");
        test::click(find(top(), "keyFlowPrimary"));
        test::settle();
        shot("password-page-dialog");
        window.reset();
        // Below the dialog's minimum width, so the second picture shows the untouched form as a
        // page.
        open(480, 640);
        show(std::make_shared<test::FakeMessageTransport>());
        shot("password-page");
        window.reset();
    }
}

}  // namespace
}  // namespace tavik
