// The safety page and the account deletion dialog: against the local server for the whole way (block,
// list, unblock, a wrong and a right password), and with scripted answers for the edge cases (a list
// without blocks, deletion answers, the confirmation box, overlapping loads).
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "support/dialog_window.h"
#include "support/fill.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/safety/delete_account_dialog.h"
#include "tavik_messenger/safety/safety_settings.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/password_field.h"
#include "tavik_messenger/ui/settings_entry.h"

namespace tavik::safety_ui {
namespace {

using test::find;
using test::need;
using test::runTask;
using test::waitUntil;
namespace bj = boost::json;

// Rows are looked up by number, safetyBlock.0, safetyBlock.1 and so on, and the first missing
// number ends the loop. The result is in row order and is empty when there is no row 0.
QStringList blockedShown(QWidget* root) {
    QStringList users;
    for (int index = 0;; ++index) {
        auto* row = root->findChild<QWidget*>(QStringLiteral("safetyBlock.%1").arg(index));
        if (row == nullptr) break;
        users << test::need<QLabel>(row, "user")->text();
    }
    return users;
}

// A widget that does not exist counts as not shown. isVisible() also needs visible parents, so the
// window has to be on screen first. root is dereferenced: a caller that passes dialog() needs an
// open dialog.
bool shown(QWidget* root, const char* name) {
    auto* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisible();
}

// Drives the page in a real window against the local server of the base fixture, so a test can
// compare what the widgets show with server_.state().
class SafetyPageServerTest : public test::DevServerTest {
protected:
    static void SetUpTestSuite() { test::prepareScreens(); }
    void SetUp() override {
        DevServerTest::SetUp();
        window = std::make_unique<QMainWindow>();
        navigator = new ui::Navigator;
        // The main window takes ownership of its central widget, so navigator stays a plain
        // pointer and is valid only as long as window is.
        window->setCentralWidget(navigator);
        navigator->push(new QLabel("root"));
        test::showAt(window.get(), 720, 760);
    }
    void TearDown() override {
        // The widgets go before the base fixture is torn down, the reverse of SetUp, so that no
        // page is left to talk to a server that has gone.
        window.reset();
        test::settle(20);
        DevServerTest::TearDown();
    }
    ui::AdaptiveDialog* dialog() const {
        // Dialogs that are still children of the window but hidden are passed over; null means
        // that none is visible.
        for (auto* d : window->findChildren<ui::AdaptiveDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    void typePassword(const QString& text) {
        // The field is looked up again on every call, so a dialog must be visible at that moment.
        auto* field = need<ui::OutlinedLineEdit>(dialog(), "deleteAccountPassword.input");
        field->setText(text);
    }

    std::unique_ptr<QMainWindow> window;
    ui::Navigator* navigator = nullptr;
};

TEST_F(SafetyPageServerTest, BlockUnblockAndDeleteTheAccount) {
    std::shared_ptr<ApiTransport> alice = signedIn("alice");
    signedIn("bob");
    signedIn("carol");
    // Carol is blocked before bob, yet the page is expected to list bob first: the order shown is
    // not the order of blocking.
    for (const char* user : {"carol", "bob"})
        runTask(alice->request("POST", "/api/v1/safety/block", bj::value(bj::object{{"user_id", user}})));

    // The task ends only when the page is done, so it is kept here unawaited while the test works
    // the page, and its result is collected after the deletion.
    auto showing = showSafetySettings(window.get(), alice);
    SafetySettings* page = window->findChild<SafetySettings*>();
    ASSERT_NE(page, nullptr);
    // blocks() has no value until a load has answered, which keeps "not loaded yet" apart from
    // "loaded and empty".
    ASSERT_TRUE(waitUntil([&] { return page->blocks().has_value(); }));
    EXPECT_EQ(blockedShown(page), (QStringList{"bob", "carol"}));
    EXPECT_FALSE(shown(page, "safetyNoBlocks"));

    // Row 0 is bob. The click handler runs up to its first wait, so busy() can be checked directly
    // afterwards, before the event loop has delivered an answer.
    need<QPushButton>(page->findChild<QWidget*>("safetyBlock.0"), "unblock")->click();
    EXPECT_TRUE(page->busy());
    ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
    EXPECT_EQ(blockedShown(page), QStringList{"carol"});
    EXPECT_FALSE(shown(page, "safetyError"));
    // The server's own state is compared too; a row that only vanished from the page would not
    // pass.
    EXPECT_EQ(server_.state().blocks["alice"], std::set<std::string>{"carol"});

    // A wrong password: the dialog stays with its error, the field is emptied and the session still works.
    need<ui::SettingsEntry>(page, "safetyDelete")->click();
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    auto* submit = need<QPushButton>(dialog(), "deleteAccountSubmit");
    typePassword(" wrong ");
    // A password alone does not enable the button; the tick in the confirmation box does.
    EXPECT_FALSE(submit->isEnabled());
    need<QCheckBox>(dialog(), "deleteAccountConfirm")->setChecked(true);
    ASSERT_TRUE(submit->isEnabled());
    // rgb() on both sides leaves the alpha channel out of the comparison.
    EXPECT_EQ(test::fillOf(submit).rgb(), QColor::fromRgb(ui::currentTheme().colors.error).rgb());
    submit->click();
    ASSERT_TRUE(waitUntil([&] { return shown(dialog(), "deleteAccountError"); }));
    EXPECT_TRUE(need<ui::PasswordField>(dialog(), "deleteAccountPassword")->text().isEmpty());
    EXPECT_FALSE(server_.state().users.at("alice").deletionPending);
    EXPECT_NO_THROW(runTask(alice->request("GET", "/api/v1/safety/blocks", std::nullopt)));

    // Only the password is entered again. The tick has to survive the failed attempt, or the
    // button would be disabled and this click would do nothing.
    typePassword("correct horse battery");
    submit->click();
    // The page's task yields true once the account deletion was accepted, and the page has left
    // the window by then.
    EXPECT_TRUE(runTask(std::move(showing)));
    EXPECT_EQ(window->findChild<SafetySettings*>(), nullptr);
    EXPECT_TRUE(server_.state().users.at("alice").deletionPending);
    // Both ways in are closed after the deletion: the session alice already had, and a new sign-in
    // with the right password.
    EXPECT_THROW(runTask(alice->request("GET", "/api/v1/safety/blocks", std::nullopt)), ApiException);
    EXPECT_THROW(runTask(transport()->authenticate("alice", "correct horse battery", std::nullopt, false)),
                 ApiException);
}

class SafetyPageTest : public test::DialogWindowTest {
protected:
    // Builds a transport whose replies come from the given function, which may also throw to play
    // a failed request.
    std::shared_ptr<test::GatedTransport> server(
        std::function<bj::object(const test::RecordedRequest&)> answer) {
        auto transport = std::make_shared<test::GatedTransport>();
        transport->handler = std::move(answer);
        return transport;
    }
};

TEST_F(SafetyPageTest, AnswersWithoutBlocksShowTheEmptyLine) {
    // A missing key, a null and an empty array must look the same to the user: blocks() gets a
    // value, the empty line shows and there are no rows.
    for (const bj::object& answer :
         {bj::object{}, bj::object{{"blocks", nullptr}}, bj::object{{"blocks", bj::array{}}}}) {
        // Each answer gets a window of its own, dropped at the end of the round, so widgets of one
        // round cannot be found in the next.
        open(720, 700);
        auto transport = server([answer](const test::RecordedRequest&) { return answer; });
        auto* page = new SafetySettings(transport);
        navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return page->blocks().has_value(); }));
        EXPECT_TRUE(shown(page, "safetyNoBlocks")) << bj::serialize(answer);
        EXPECT_TRUE(blockedShown(page).isEmpty());
        window.reset();
    }
}

TEST_F(SafetyPageTest, FailuresKeepTheListAndOnlyTheLastLoadStartedIsShown) {
    open(720, 700);
    // Counts the list requests in the order they are answered and so decides which name a load
    // gets. The handler captures these locals by reference, so a later change of failUnblock takes
    // effect on the same transport.
    int loads = 0;
    bool failUnblock = false;
    auto transport = server([&](const test::RecordedRequest& r) -> bj::object {
        if (r.path == "/api/v1/safety/unblock") {
            if (failUnblock) throw ConnectionError("offline");
            return {};
        }
        ++loads;
        // The first load started answers "old", every later one "new".
        bj::array list{bj::object{{"target_id", loads == 1 ? "old" : "new"}}};
        return bj::object{{"blocks", list}};
    });
    // Closed before the page exists because the page starts a load by itself; with an open gate
    // that load could be over before the second one begins.
    transport->gate.close();
    auto* page = new SafetySettings(transport);
    navigator->push(page);
    auto second = page->load();
    // Both loads wait; the second was started last, so the first one's late answer must not replace it.
    transport->gate.open();
    runTask(std::move(second));
    // runTask waits for the second load only. This pause lets the first one finish as well, so
    // that a late overwrite would be seen by the check below.
    test::settle(10);
    EXPECT_EQ(blockedShown(page), QStringList{"new"});

    failUnblock = true;
    // The ConnectionError must not come out of unblock(), as runTask would pass it on. It has to
    // end as the error line, with the row kept and its button enabled for another try.
    runTask(page->unblock("new"));
    EXPECT_TRUE(shown(page, "safetyError"));
    EXPECT_EQ(blockedShown(page), QStringList{"new"});
    EXPECT_TRUE(need<QPushButton>(page->findChild<QWidget*>("safetyBlock.0"), "unblock")->isEnabled());
}

TEST_F(SafetyPageTest, DeletionAnswers) {
    // An answer is a function so that a case can throw instead of returning an object.
    struct Case {
        const char* name;
        std::function<bj::object()> answer;
        bool accepted;
    };
    // Only the text "pending" counts as accepted. A different text, no status, a status of another
    // type and a failed request are to end alike, with the error shown in the open dialog.
    const std::vector<Case> cases{
        {"pending",
         [] {
             return bj::object{{"status", "pending"}};
         },
         true},
        {"other status",
         [] {
             return bj::object{{"status", "deleted"}};
         },
         false},
        {"no status", [] { return bj::object{}; }, false},
        {"status of another type",
         [] {
             return bj::object{{"status", true}};
         },
         false},
        {"request fails", []() -> bj::object { throw ApiException(500, "internal"); }, false},
    };
    for (const Case& c : cases) {
        open(720, 700);
        auto transport = server([&c](const test::RecordedRequest&) { return c.answer(); });
        // The dialog is up when this call returns, since the coroutine opens it before its first
        // wait; that is why the next line checks without waitUntil.
        auto asking = confirmAccountDeletion(window.get(), transport);
        ASSERT_NE(dialog(), nullptr) << c.name;
        // The password stays empty here: the tick alone enables the button, and judging the
        // password is left to the server.
        need<QCheckBox>(dialog(), "deleteAccountConfirm")->setChecked(true);
        need<QPushButton>(dialog(), "deleteAccountSubmit")->click();
        if (c.accepted) {
            EXPECT_TRUE(runTask(std::move(asking))) << c.name;
        } else {
            // A refused deletion does not finish the task. The dialog stays, and it takes Cancel
            // to end the task with false.
            ASSERT_TRUE(waitUntil([&] { return shown(dialog(), "deleteAccountError"); })) << c.name;
            EXPECT_NE(dialog(), nullptr) << c.name;
            need<QPushButton>(dialog(), "deleteAccountCancel")->click();
            EXPECT_FALSE(runTask(std::move(asking))) << c.name;
        }
        // The password went as typed (here empty) with the confirmation.
        ASSERT_EQ(transport->requests.size(), 1u) << c.name;
        EXPECT_EQ(transport->requests[0].path, "/api/v1/auth/delete");
        EXPECT_EQ(*transport->requests[0].body, bj::value(bj::object{{"password", ""}, {"confirm", true}}));
        window.reset();
    }
}

TEST_F(SafetyPageTest, TheDialogCannotBeLeftWhileTheRequestRuns) {
    open(720, 700);
    auto transport = server([](const test::RecordedRequest&) { return bj::object{{"status", "pending"}}; });
    // Holds the answer back, so the dialog can be examined while its request is pending.
    transport->gate.close();
    auto asking = confirmAccountDeletion(window.get(), transport);
    need<ui::OutlinedLineEdit>(dialog(), "deleteAccountPassword.input")->setText("secret");
    need<QCheckBox>(dialog(), "deleteAccountConfirm")->setChecked(true);
    need<QPushButton>(dialog(), "deleteAccountSubmit")->click();
    EXPECT_FALSE(need<QPushButton>(dialog(), "deleteAccountCancel")->isEnabled());
    EXPECT_FALSE(need<QCheckBox>(dialog(), "deleteAccountConfirm")->isEnabled());
    // Disabled buttons do not cover every way out: a direct reject() must be ignored as well while
    // the request is pending.
    dialog()->reject();
    EXPECT_NE(dialog(), nullptr);
    transport->gate.open();
    EXPECT_TRUE(runTask(std::move(asking)));
    // The body carries the password that was in the field when the button was clicked.
    EXPECT_EQ(*transport->requests[0].body, bj::value(bj::object{{"password", "secret"}, {"confirm", true}}));
}

TEST_F(SafetyPageTest, Screenshots) {
    // Without the switch the test is reported as skipped, not as passed.
    if (!test::screenshotsEnabled()) GTEST_SKIP() << "TAVIK_SCREENSHOTS not set";
    for (const char* code : {"en", "hi"}) {
        // The language is set before the window opens, so the widgets are built with its texts.
        language(code);
        open(720, 700);
        // One transport serves both screens: the deletion path is refused with 403 to bring up the
        // error state, and other paths get a list with two blocks.
        auto transport = server([](const test::RecordedRequest& r) -> bj::object {
            if (r.path == "/api/v1/auth/delete") throw ApiException(403, "invalid_credentials");
            bj::array list{bj::object{{"target_id", "spam_sender_42"}},
                           bj::object{{"target_id", "rude.neighbour"}}};
            return bj::object{{"blocks", list}};
        });
        auto* page = new SafetySettings(transport);
        navigator->push(page);
        ASSERT_TRUE(waitUntil([&] { return page->blocks().has_value(); }));
        shot("safety-page");
        auto asking = confirmAccountDeletion(window.get(), transport);
        need<QCheckBox>(dialog(), "deleteAccountConfirm")->setChecked(true);
        shot("delete-account");
        need<QPushButton>(dialog(), "deleteAccountSubmit")->click();
        ASSERT_TRUE(waitUntil([&] { return shown(dialog(), "deleteAccountError"); }));
        shot("delete-account-failed");
        need<QPushButton>(dialog(), "deleteAccountCancel")->click();
        // The task is run to its end before the window goes, so no coroutine is left waiting on a
        // destroyed dialog. Its result does not matter here.
        runTask(std::move(asking));
        window.reset();
    }
}

}  // namespace
}  // namespace tavik::safety_ui
