// The application root and the connect screen driven through their real widgets against the local server:
// registration, restore, expiry, a refused resume, token mode, failures, mode switching, the account
// options, account links, sign-out and a language change. Screenshots of the form and the restoring view
// when TAVIK_SCREENSHOTS names a folder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTcpServer>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/memory_session_backend.h"
#include "support/widget_driver.h"
#include "tavik_messenger/app/tavik_app.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/connect/connect_screen.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/safety/consent_dialog.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/signin/sign_in_fixture.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/segmented_selector.h"

namespace tavik {
namespace {

using test::click;
using test::find;
using test::kPassword;
using test::need;
using test::runTask;
using test::waitUntil;

// An edition that only names itself: the connect screen reads nothing else of it.
class TitleOnlyPresentation : public MessengerPresentation {
public:
    QString title() const override { return QStringLiteral("Tavik Velmo"); }
    std::optional<PresetBot> presetBot() const override { return std::nullopt; }
    ui::Theme theme() const override { return {}; }
    // Null means that the edition brings no part of its own. The chat screen then shows its plain
    // bar, whose `chatAppBar.title` and `chatAppBar.logout` the tests look up.
    QWidget* appBar(QWidget*, const AppBarRequest&) const override { return nullptr; }
    PageFrame* navigation(QWidget*, bool, std::function<void()>) const override { return nullptr; }
    DirectoryList* directory(const DirectoryActions&, QWidget*) const override { return nullptr; }
};

// One call of requestAccountLink as the app made it. The tests see the purpose "verify" from the
// resend button and "reset" from the forgot button.
struct LinkRequest {
    std::string contact;
    std::string purpose;
};

// Plays the account-link screen: it stays open until `hold` opens, then ends or fails. `fail` is a
// copy taken at the call, so changing failLinks later does not touch a request that already waits.
// `hold` is a bare pointer kept across the wait, so the gate must outlive the task.
QCoro::Task<void> answerLinkRequest(std::shared_ptr<ApiTransport> transport, bool fail, test::Gate* hold) {
    if (!transport) throw StateError("no transport");
    auto waiting = hold->wait();
    co_await std::move(waiting);
    if (fail) throw ConnectionError("link request failed");
}

// Runs whole app windows over the stores of the base class. Tests prepare or break `store`
// directly, open a window, work its widgets by object name, and then look at the server's state,
// its request list and savedSession().
class ConnectScreenTest : public test::SignInServerTest {
protected:
    // Runs once per suite, and once more for the derived look tests. It only makes the
    // translations available; the language for a single test is chosen in SetUp.
    static void SetUpTestSuite() {
        auto starting = l10n::initializeLanguage(
            std::make_shared<test::MemorySessionBackend>(std::string("en")), {}, QString(l10n::kAssetRoot));
        runTask(std::move(starting));
    }

    // A test may end in Hindi, by design or through a failed assertion, so each one starts by
    // choosing English again.
    void SetUp() override {
        SignInServerTest::SetUp();
        auto english = l10n::selectLanguage("en");
        runTask(std::move(english));
    }

    // The windows go first and the event loop gets a moment for what they leave behind, while the
    // server, the stores and holdLinks still exist. Work that ends late would otherwise meet a
    // fixture half taken down.
    void TearDown() override {
        windows.clear();
        test::settle(20);
        SignInServerTest::TearDown();
    }

    // Each call gives new dependencies over the same `sessions`, which is why a second app finds
    // the session that the first one saved. The callback keeps `this`, so no window may outlive
    // the fixture; TearDown sees to that.
    AppDeps deps() {
        AppDeps deps;
        deps.services = services();
        deps.services.sessions = sessions;
        deps.requestAccountLink = [this](QWidget*, std::shared_ptr<ApiTransport> transport,
                                         std::string contact, std::string purpose) {
            // Recorded before the answer, so `links` also counts requests that are held or about
            // to fail.
            links.push_back({contact, purpose});
            return answerLinkRequest(std::move(transport), failLinks, &holdLinks);
        };
        deps.initialServer = origin_;
        return deps;
    }

    // A main window with a fresh TavikApp on the test's stores, shown. Without `exposed` the event loop has
    // not turned yet: what it shows is its first frame (a restore against the local server may end within
    // the few turns that waiting for the window takes).
    QMainWindow* openApp(int width = 900, int height = 860, bool exposed = true) {
        auto window = std::make_unique<QMainWindow>();
        window->setCentralWidget(new TavikApp(std::make_shared<TitleOnlyPresentation>(), deps()));
        if (exposed) {
            test::showAt(window.get(), width, height);
        } else {
            window->resize(width, height);
            window->show();
        }
        // The fixture owns the window. The returned pointer stays good while more windows are
        // added, because the vector moves only the owners, and ends with windows.clear().
        windows.push_back(std::move(window));
        return windows.back().get();
    }

    // A main window whose registration asks through the program's own consent dialog over it.
    QMainWindow* openAppWithConsentDialog() {
        auto window = std::make_unique<QMainWindow>();
        AppDeps withDialog = deps();
        // The dialog needs the window it opens over, so the window is made before the dependencies
        // are complete.
        withDialog.services.consentDialog = safety_ui::consentDialog(window.get());
        window->setCentralWidget(
            new TavikApp(std::make_shared<TitleOnlyPresentation>(), std::move(withDialog)));
        test::showAt(window.get(), 900, 860);
        windows.push_back(std::move(window));
        return windows.back().get();
    }

    // The app's window once its form is idle.
    QMainWindow* openForm(bool realConsentDialog = false) {
        QMainWindow* window = realConsentDialog ? openAppWithConsentDialog() : openApp();
        // Both conditions are needed: a failed restore is idle without showing the form. EXPECT is
        // used because an ASSERT cannot leave a function that returns a value, so after a timeout
        // the caller still gets the window.
        EXPECT_TRUE(waitUntil([&] { return formShown(window) && !busy(window); }));
        return window;
    }

    static ConnectScreen* screen(QWidget* window) { return window->findChild<ConnectScreen*>(); }
    // A window without a connect screen counts as idle. `!busy` alone is therefore also true on
    // the chat screen, and waits for the form pair it with formShown.
    static bool busy(QWidget* window) { return screen(window) != nullptr && screen(window)->flow().busy(); }
    // Compares the current page of the screen's stack with the form, so it tells which page is
    // chosen even before the window has been drawn.
    static bool formShown(QWidget* window) {
        auto* views = screen(window) != nullptr ? screen(window)->findChild<QStackedWidget*>() : nullptr;
        return views != nullptr && views->currentWidget() == find(window, "formView");
    }
    // The chat screen must be visible, not merely exist: one that is built but still hidden does
    // not count as arrived.
    static bool onChatScreen(QWidget* window) {
        auto* chat = window->findChild<ChatScreen*>();
        return chat != nullptr && chat->isVisible();
    }
    // The edit line inside a field carries the field's name plus a suffix: "accountField" leads to
    // "accountField.input".
    static test::Found<QLineEdit> input(QWidget* window, const QString& field) {
        return test::lookUp<QLineEdit>(window, field + ".input");
    }
    // The text under the form (or in the restoring view) that is shown now.
    static QString shownMessage(QWidget* window) {
        // The form and the restoring view each have a label of this name, so the visible one
        // decides. Comparing the result with an empty text passes both for a blank label and for
        // no visible label.
        for (auto* label : window->findChildren<QLabel*>("message")) {
            if (label->isVisible()) return label->text();
        }
        return {};
    }
    // Typing works on what the field already holds. Tests that replace a prefilled server address
    // or a contact clear the field first.
    static void type(QWidget* window, const QString& field, const QString& text) {
        test::type(input(window, field), text);
    }

    // Registers `name` through the form and waits for the chat screen.
    void registerThroughForm(QMainWindow* window, const QString& name) {
        // Leaves the server field at its prefilled origin. The ASSERT below ends only this helper,
        // so a test that needs the chat screen has to notice its absence itself.
        click(find(window, "mode.register"));
        type(window, "accountField", name);
        type(window, "passwordField", kPassword);
        type(window, "confirmationField", kPassword);
        click(find(window, "connectButton"));
        ASSERT_TRUE(waitUntil([&] { return onChatScreen(window); })) << shownMessage(window).toStdString();
    }

    // Initialized after the base class, since it wraps the base's `store`. Entries that a test
    // writes to `store` under kStorageKey are what the app restores from.
    std::shared_ptr<SessionStore> sessions =
        SessionStore::create(std::make_shared<PlatformSessionBackend>(store, SessionStore::kStorageKey));
    std::vector<LinkRequest> links;
    // Read when a request starts, so it has to be set before the click that is meant to fail.
    bool failLinks = false;
    // Closed: the account-link request screen stays open.
    test::Gate holdLinks;
    // Declared after the stores and the gate, so that it would be destroyed before them even
    // without TearDown.
    std::vector<std::unique_ptr<QMainWindow>> windows;
};

TEST_F(ConnectScreenTest, RegistrationEndsOnTheChatScreenAndASecondAppRestoresItWithoutTheForm) {
    // Makes the server ask for consent to this policy version; the same version must be on record
    // for the account after registration.
    server_.state().safetyPolicy = {true, "2026-05"};
    QMainWindow* first = openForm();
    EXPECT_EQ(input(first, "serverField")->text().toStdString(), origin_);
    registerThroughForm(first, "alice");

    // One question was asked, for the registration. The same count at the end of the test shows
    // that the restore asked none.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_TRUE(prompts[0].registration);
    EXPECT_EQ(server_.state().consents.at("alice"), "2026-05");
    const auto saved = savedSession();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->user(), "alice");
    EXPECT_EQ(saved->server(), origin_);
    auto* chat = test::need<ChatScreen>(first, QString());
    EXPECT_EQ(chat->account().session, *saved);
    // This edition has no app bar of its own: the plain one names the account.
    auto* title = find<ui::ElidedLabel>(first, "chatAppBar.title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->text().contains("alice"));
    test::screenshot(first, "chat-signed-in-en");
    // The connect screen is gone for good: the user cannot go back to it.
    ASSERT_TRUE(waitUntil([&] { return screen(first) == nullptr; }));
    EXPECT_EQ(test::need<ui::Navigator>(first, QString())->depth(), 1);

    // Forgets the registration's requests, so that the count of logins below belongs to the second
    // app alone.
    server_.clearRequests();
    QMainWindow* second = openApp(900, 860, false);
    // The first frame is the restoring view, busy, without its buttons.
    EXPECT_FALSE(formShown(second));
    ASSERT_NE(find(second, "restoreProgress"), nullptr);
    EXPECT_TRUE(need(second, "restoreProgress")->isVisible());
    EXPECT_FALSE(need(second, "restoreRetry")->isVisible());
    EXPECT_FALSE(need(second, "restoreForm")->isVisible());
    // Stays true once set: a form seen at one poll and gone at the next still fails the test.
    bool formSeen = false;
    ASSERT_TRUE(waitUntil([&] {
        formSeen = formSeen || formShown(second);
        return onChatScreen(second);
    }));
    EXPECT_FALSE(formSeen);
    EXPECT_EQ(test::need<ChatScreen>(second, QString())->account().session, *saved);
    EXPECT_EQ(requestsTo("/api/v1/auth/login"), 0);
    EXPECT_EQ(prompts.size(), 1u);
}

// Both cases use the same account name with the decline first, so the second registration also
// depends on the first having left no user on the server.
TEST_F(ConnectScreenTest, RegistrationThroughTheRealConsentDialogAcceptsOrDeclines) {
    server_.state().safetyPolicy = {true, "2026-05"};
    struct Case {
        const char* name;
        bool accept;
    };
    for (const Case& c : {Case{"decline", false}, Case{"accept", true}}) {
        SCOPED_TRACE(c.name);
        // A session left in the store would send the new window to the restore, and openForm would
        // wait in vain.
        store->entries.clear();
        server_.clearRequests();
        QMainWindow* window = openForm(true);
        click(find(window, "mode.register"));
        type(window, "accountField", "carol");
        type(window, "passwordField", kPassword);
        type(window, "confirmationField", kPassword);
        click(find(window, "connectButton"));
        ASSERT_TRUE(waitUntil([&] {
            auto* dialog = find(window, "consentDialog");
            return dialog != nullptr && dialog->isVisible();
        }));
        // The connect operation is still running while the question is open; it waits for the
        // answer and keeps the form locked.
        EXPECT_TRUE(busy(window));
        auto* proceed = need<QPushButton>(window, "consentContinue");
        EXPECT_FALSE(proceed->isEnabled());
        test::screenshot(need(window, "consentDialog")->window(), "connect-consent-en");

        if (!c.accept) {
            click(find(window, "consentCancel"));
            ASSERT_TRUE(waitUntil([&] { return formShown(window) && !busy(window); }));
            // The dialog may be deleted only when the event loop turns again, so it is looked up
            // after a pause.
            test::settle();
            EXPECT_EQ(find(window, "consentDialog"), nullptr);
            // The question comes before the request. Declining therefore leaves nothing to undo on
            // the server: no request, no user, no consent.
            EXPECT_EQ(requestsTo("/api/v1/auth/register"), 0);
            EXPECT_FALSE(server_.state().users.contains("carol"));
            EXPECT_FALSE(server_.state().consents.contains("carol"));
            EXPECT_FALSE(savedSession());
            // What was typed stays for another try.
            EXPECT_EQ(input(window, "accountField")->text(), "carol");
            EXPECT_TRUE(need(window, "connectButton")->isEnabled());
            windows.clear();
            test::settle();
            continue;
        }
        // One box is not enough; the text beside a box ticks it as the box does.
        click(find(window, "consentAdult"));
        EXPECT_FALSE(proceed->isEnabled());
        click(find(window, "consentAgreeText"));
        ASSERT_TRUE(need<QCheckBox>(window, "consentAgree")->isChecked());
        ASSERT_TRUE(proceed->isEnabled());
        click(proceed);
        ASSERT_TRUE(waitUntil([&] { return onChatScreen(window); })) << shownMessage(window).toStdString();
        EXPECT_EQ(requestsTo("/api/v1/auth/register"), 1);
        EXPECT_EQ(server_.state().consents.at("carol"), "2026-05");
        const auto saved = savedSession();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->user(), "carol");
        EXPECT_EQ(saved->server(), origin_);
        EXPECT_EQ(test::need<ChatScreen>(window, QString())->account().session, *saved);
        // The chat screen may appear before the dialog has been deleted, so its end is waited for
        // and not checked at once.
        EXPECT_TRUE(waitUntil([&] { return find(window, "consentDialog") == nullptr; }));
    }
}

TEST_F(ConnectScreenTest, AnExpiredSavedSessionShowsTheFormWithoutAnyRequest) {
    // The expiry lies one second before the test's `now`, while the tests of a resume use `now +
    // 3600`. The stored time alone settles the matter, which is why the server must see no
    // request.
    store->entries[SessionStore::kStorageKey] = SavedSession(origin_, "alice", "tok", now - 1).encode();
    server_.clearRequests();
    QMainWindow* window = openForm();
    EXPECT_EQ(shownMessage(window), l10n::tr("s015"));
    // The expired session is erased, but its user and server have filled the form first, so only
    // the password is left to type.
    EXPECT_EQ(input(window, "accountField")->text(), "alice");
    EXPECT_EQ(input(window, "serverField")->text().toStdString(), origin_);
    EXPECT_FALSE(savedSession());
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ConnectScreenTest, ARefusedResumeClearsTheSessionAndShowsTheFormWithS028) {
    // By its stored expiry this session is still good, so the app has to ask the server, which
    // does not know the token. The notice differs from the one for an expired session.
    store->entries[SessionStore::kStorageKey] =
        SavedSession(origin_, "alice", "revoked-token", now + 3600).encode();
    QMainWindow* window = openForm();
    EXPECT_EQ(shownMessage(window), l10n::tr("s028"));
    // Exactly one request: a refusal is final and is not tried again.
    EXPECT_EQ(requestsTo("/api/v1/me"), 1);
    EXPECT_FALSE(savedSession());
}

TEST_F(ConnectScreenTest, AFailedReadOfTheSavedSessionOffersRetryAndTheForm) {
    // The read itself fails, so the app cannot tell whether a session exists. It neither restores
    // nor falls back to the form, but leaves the choice to the user.
    store->failReads = true;
    // Not openForm, which would wait for a form that does not come by itself here.
    QMainWindow* window = openApp();
    ASSERT_TRUE(waitUntil([&] { return !busy(window); }));
    EXPECT_FALSE(formShown(window));
    EXPECT_EQ(shownMessage(window), l10n::tr("s016"));
    EXPECT_TRUE(need(window, "restoreRetry")->isVisible());
    test::screenshot(window, "connect-restoring-failed-en");

    // Checked without waiting, since changing to the form needs no answer from anywhere. The
    // failure text belongs to the restoring view and must not follow.
    click(find(window, "restoreForm"));
    EXPECT_TRUE(formShown(window));
    EXPECT_EQ(shownMessage(window), "");
}

// A desktop without a keyring (no session bus, as under xvfb-run): nothing was saved, so the first screen is
// the form without a failure, staying signed in off and out of reach with a line that says why; in English and
// in Hindi, at both window sizes.
TEST_F(ConnectScreenTest, WithoutAKeyringTheFirstScreenIsTheFormWithStayingSignedInOff) {
    // Unlike failReads, this is not reported as an error: with no place to keep a session there is
    // none to restore.
    store->unavailable = true;
    for (const char* code : {"en", "hi"}) {
        auto selecting = l10n::selectLanguage(code);
        runTask(std::move(selecting));
        // A wide and a narrow window in each language give four rounds, each with a new app over
        // the same unavailable store.
        for (const QSize size : {QSize(1280, 800), QSize(800, 700)}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(size.width()));
            QMainWindow* window = openApp(size.width(), size.height());
            ASSERT_TRUE(waitUntil([&] { return formShown(window) && !busy(window); }));
            EXPECT_EQ(shownMessage(window), "");
            auto* remember = need<QCheckBox>(window, "remember");
            EXPECT_FALSE(remember->isChecked());
            EXPECT_FALSE(remember->isEnabled());
            auto* note = need<QLabel>(window, "rememberNote");
            EXPECT_TRUE(note->isVisible());
            EXPECT_EQ(note->text(), l10n::tr("signin_keyring_needed"));
            test::screenshot(window, QStringLiteral("connect-no-keyring-%1-%2").arg(code).arg(size.width()));
            windows.clear();
        }
    }

    runTask(l10n::selectLanguage("en"));

    // Signing in and out needs no keyring: nothing was saved, so nothing is left to forget.
    runTask(transport()->authenticate("bob", kPassword, std::nullopt, true));
    // The account and its consent are put on the server directly, so the form below only has to
    // sign in to an account that is ready.
    server_.state().acceptConsent("bob", "2026-05");
    QMainWindow* window = openForm();
    type(window, "accountField", "bob");
    type(window, "passwordField", kPassword);
    click(find(window, "connectButton"));
    ASSERT_TRUE(waitUntil([&] { return onChatScreen(window); })) << shownMessage(window).toStdString();
    click(find(window, "chatAppBar.logout"));
    EXPECT_TRUE(waitUntil([&] { return formShown(window) && window->findChild<ChatScreen*>() == nullptr; }));
    EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 1);
    // Signed out as asked, not refused and then thrown out as an expired session.
    EXPECT_EQ(shownMessage(window).toStdString(), "");
}

// The counterpart of the test without a keyring: with a working store the same box is ticked and
// usable, and the note exists but stays hidden.
TEST_F(ConnectScreenTest, WithAKeyringStayingSignedInIsOnAndNoNoteIsShown) {
    QMainWindow* window = openForm();
    EXPECT_TRUE(need<QCheckBox>(window, "remember")->isChecked());
    EXPECT_TRUE(need<QCheckBox>(window, "remember")->isEnabled());
    EXPECT_FALSE(need<QLabel>(window, "rememberNote")->isVisible());
}

TEST_F(ConnectScreenTest, TokenModeSignsInWithEnterInTheTokenField) {
    // The token is fetched past the user interface, so the form has nothing but the token to work
    // with.
    const auto answer = runTask(transport()->authenticate("bob", kPassword, std::nullopt, true));
    const QString token = QString::fromUtf8(answer.at("token").as_string().c_str());
    QMainWindow* window = openForm();
    click(find(window, "mode.token"));
    EXPECT_TRUE(input(window, "tokenField")->isVisible());
    EXPECT_FALSE(input(window, "accountField")->isVisible());
    EXPECT_EQ(need<QPushButton>(window, "connectButton")->text(), l10n::tr("s047"));
    type(window, "tokenField", token);
    test::press(input(window, "tokenField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return onChatScreen(window); })) << shownMessage(window).toStdString();
    // No account name was typed in this window, so the user in the saved session must have come
    // from the server's answer to the token.
    EXPECT_EQ(savedSession()->user(), "bob");
}

TEST_F(ConnectScreenTest, AWrongPasswordShowsS022AndLeavesTheFormUsable) {
    // Creates the account first; without it the refusal would be about an unknown user and not
    // about the password.
    runTask(transport()->authenticate("alice", kPassword, std::nullopt, true));
    QMainWindow* window = openForm();
    type(window, "accountField", "alice");
    type(window, "passwordField", "correct horse batterY");
    // In login mode Enter in the password field submits, whereas in registration it waits for the
    // confirmation.
    test::press(input(window, "passwordField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownMessage(window) == l10n::tr("s022"); }));
    // The operation has ended along with the message, so the user can correct the password and try
    // again without reopening anything.
    EXPECT_FALSE(busy(window));
    EXPECT_TRUE(need(window, "connectButton")->isEnabled());
    EXPECT_TRUE(input(window, "passwordField")->isEnabled());
    EXPECT_FALSE(savedSession());
}

TEST_F(ConnectScreenTest, TheRegistrationChecksRunBeforeAnythingIsSentAndEnterInItsPasswordWaits) {
    QMainWindow* window = openForm();
    click(find(window, "mode.register"));
    server_.clearRequests();
    type(window, "accountField", "alice");
    type(window, "passwordField", kPassword);
    // The confirmation is still empty. If Enter submitted here, the form would complain about a
    // mismatch that the user has had no chance to avoid.
    test::press(input(window, "passwordField"), Qt::Key_Return);
    test::settle();
    EXPECT_EQ(shownMessage(window), "");
    type(window, "confirmationField", "correct horse batter");
    test::press(input(window, "confirmationField"), Qt::Key_Return);
    // No wait is needed: the two passwords are compared within the key press, before any request.
    // The count of zero below confirms it.
    EXPECT_EQ(shownMessage(window), l10n::tr("s027"));
    EXPECT_EQ(requestsTo("/api/v1/auth/register"), 0);
}

// At the default window size a registration error under the form shows whole: the form scrolls to it.
TEST_F(ConnectScreenTest, ARegistrationErrorScrollsIntoViewAtTheDefaultWindowSize) {
    // Each case breaks one rule only: the first has a bad account name with a good password, the
    // second a good name with a five-letter password.
    const struct {
        const char* key;
        const char* account;
        const char* password;
    } cases[] = {
        {"s020", "A", "correct horse battery"},
        {"s021", "alice", "short"},
    };
    for (const char* language : {"en", "hi"}) {
        runTask(l10n::selectLanguage(language));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + " " + c.key);
            QMainWindow* window = openApp(1100, 760);
            ASSERT_TRUE(waitUntil([&] { return formShown(window) && !busy(window); }));
            click(find(window, "mode.register"));
            type(window, "accountField", c.account);
            type(window, "passwordField", c.password);
            // The same text as the password, so the mismatch message cannot take the place of the
            // expected one.
            type(window, "confirmationField", c.password);
            click(find(window, "connectButton"));
            ASSERT_TRUE(waitUntil([&] { return shownMessage(window) == l10n::tr(c.key); }))
                << shownMessage(window).toStdString();
            auto* scroll = find<QScrollArea>(window, "formView");
            ASSERT_NE(scroll, nullptr);
            // The same search as in shownMessage, but the label itself is needed here for its
            // place and size.
            QLabel* message = nullptr;
            for (auto* label : window->findChildren<QLabel*>("message")) {
                if (label->isVisible()) message = label;
            }
            ASSERT_NE(message, nullptr);
            // Moves the label's rectangle into the viewport's coordinates and asks whether it lies
            // wholly inside. In a viewport 600 high, a label 40 high passes at y 560, where it
            // ends at the edge, and fails at y 570, where its last ten rows are cut off.
            const auto shownWhole = [&] {
                const QRect inViewport(message->mapTo(scroll->viewport(), QPoint(0, 0)), message->size());
                return scroll->viewport()->rect().contains(inViewport);
            };
            // The form can scroll only after the new text has been laid out, so the position is
            // given time to settle.
            EXPECT_TRUE(waitUntil(shownWhole, 2000)) << "the message is not all in view";
            test::screenshot(window, QStringLiteral("connect-register-error-%1-%2").arg(c.key, language));
            windows.clear();
            test::settle(20);
        }
    }
    runTask(l10n::selectLanguage("en"));
}

TEST_F(ConnectScreenTest, SwitchingModeOrLoginKindEmptiesOnlyTheSecrets) {
    // Email and phone are both offered; otherwise the email kind would stay disabled and could not
    // be clicked below.
    server_.state().accountOptions = {true, true};
    QMainWindow* window = openForm();
    type(window, "accountField", "alice");
    type(window, "passwordField", "secret one");
    click(find(window, "mode.register"));
    EXPECT_EQ(input(window, "passwordField")->text(), "");
    EXPECT_EQ(input(window, "accountField")->text(), "alice");
    EXPECT_EQ(input(window, "serverField")->text().toStdString(), origin_);

    type(window, "passwordField", "secret two");
    type(window, "confirmationField", "secret two");
    // The button becomes usable when the server's options arrive, which takes some turns of the
    // event loop after entering registration.
    ASSERT_TRUE(waitUntil([&] { return need(window, "loginKind.email")->isEnabled(); }));
    click(find(window, "loginKind.email"));
    EXPECT_FALSE(input(window, "passwordField")->isVisible());
    EXPECT_FALSE(input(window, "confirmationField")->isVisible());
    // Both fields are hidden now, so the flow's own form is read: a secret must not live on there
    // after it has left the screen.
    EXPECT_EQ(screen(window)->flow().form().password, "");
    EXPECT_EQ(screen(window)->flow().form().confirmation, "");
    EXPECT_EQ(need<ui::OutlinedLineEdit>(window, "accountField.input")->label(), l10n::tr("account_email"));

    click(find(window, "mode.token"));
    type(window, "tokenField", "tok");
    // Leaving token mode drops the token, while the account name typed at the start has outlived
    // three changes of mode and one of login kind.
    click(find(window, "mode.login"));
    EXPECT_EQ(screen(window)->flow().form().token, "");
    EXPECT_EQ(input(window, "accountField")->text(), "alice");
    EXPECT_TRUE(need(window, "forgotButton")->isVisible());
}

TEST_F(ConnectScreenTest, TheEmailAndPhoneChoicesFollowTheServersAccountOptions) {
    struct Case {
        const char* name;
        bool email;
        bool phone;
        bool reachable;
    };
    // The unreachable case has both options switched on at the server, so that its disabled
    // buttons can only come from the missing answer.
    for (const Case& c : {Case{"both", true, true, true}, Case{"email only", true, false, true},
                          Case{"none", false, false, true}, Case{"unreachable", true, true, false}}) {
        SCOPED_TRACE(c.name);
        server_.state().accountOptions = {c.email, c.phone};
        QMainWindow* window = openForm();
        if (!c.reachable) {
            input(window, "serverField")->clear();
            // A local port where nothing is expected to listen, so the connection fails quickly
            // and without leaving the machine.
            type(window, "serverField", "https://127.0.0.1:1");
        }
        server_.clearRequests();
        click(find(window, "mode.register"));
        // Checked straight after the click: until an answer has arrived, the username is the only
        // kind to choose.
        EXPECT_FALSE(need(window, "loginKind.email")->isEnabled());
        EXPECT_TRUE(need(window, "loginKind.username")->isEnabled());
        if (c.reachable) {
            ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/v1/auth/options") == 1; }));
        }
        // With an unreachable server there is no request to wait for, so a longer pause gives the
        // connection time to fail.
        test::settle(c.reachable ? 100 : 300);
        EXPECT_EQ(need(window, "loginKind.email")->isEnabled(), c.email && c.reachable);
        EXPECT_EQ(need(window, "loginKind.phone")->isEnabled(), c.phone && c.reachable);
        // Failing to learn the options is no error for the user; registering with a username
        // remains possible.
        EXPECT_EQ(shownMessage(window), "");
        windows.clear();
    }
}

TEST_F(ConnectScreenTest, AccountLinksAskWithThePendingRegistrationAndReportAFailure) {
    // Registration now ends with a contact waiting to be verified and not with a session, so the
    // screen stays and offers to resend the link.
    server_.state().verifyRegistrations = true;
    server_.state().accountOptions = {true, false};
    QMainWindow* window = openForm();
    click(find(window, "mode.register"));
    ASSERT_TRUE(waitUntil([&] { return need(window, "loginKind.email")->isEnabled(); }));
    click(find(window, "loginKind.email"));
    // Registering by email shows no password fields, so the address is the only input.
    type(window, "accountField", "ann@example.org");
    click(find(window, "connectButton"));
    ASSERT_TRUE(waitUntil([&] { return shownMessage(window) == l10n::tr("account_verification_pending"); }));
    // The flow has changed the mode by itself. The selector is checked as well, because it must
    // follow a change that no click on it caused.
    EXPECT_EQ(screen(window)->flow().form().mode, ConnectionMode::Login);
    EXPECT_EQ(need<ui::SegmentedSelector>(window, "mode")->value(), "login");

    // The resend button stays in every mode and asks for the registered contact, whatever the field says.
    input(window, "accountField")->clear();
    // Differs from the registered address, so the first recorded contact shows that the resend
    // button uses the remembered registration, and the second that the forgot button reads the
    // field.
    type(window, "accountField", "someone@else.org");
    click(find(window, "mode.token"));
    ASSERT_TRUE(need(window, "resendButton")->isVisible());
    click(find(window, "resendButton"));
    click(find(window, "mode.login"));
    click(find(window, "forgotButton"));
    // The gate is open, so both requests end at once. They are recorded in the order of the
    // clicks: resend first, then forgot.
    ASSERT_TRUE(waitUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links[0].contact, "ann@example.org");
    EXPECT_EQ(links[0].purpose, "verify");
    EXPECT_EQ(links[1].contact, "someone@else.org");
    EXPECT_EQ(links[1].purpose, "reset");
    EXPECT_EQ(shownMessage(window), "");

    // Affects only the third request; the two before it took their copy of the flag when they were
    // made.
    failLinks = true;
    click(find(window, "forgotButton"));
    ASSERT_TRUE(waitUntil([&] { return shownMessage(window) == l10n::tr("account_link_failed"); }));
}

TEST_F(ConnectScreenTest, SignOutClearsTheSessionAndShowsTheFormWithoutRestoring) {
    QMainWindow* window = openForm();
    registerThroughForm(window, "alice");
    ASSERT_TRUE(savedSession());
    auto* chat = test::need<ChatScreen>(window, QString());
    // Keeps the transport alive after the chat screen is gone, so that the test can still ask
    // whether signing out closed it.
    const std::shared_ptr<ApiTransport> transport = chat->account().transport;

    click(find(window, "chatAppBar.logout"));
    ASSERT_TRUE(waitUntil([&] { return formShown(window) && window->findChild<ChatScreen*>() == nullptr; }));
    EXPECT_EQ(requestsTo("/api/v1/auth/logout"), 1);
    EXPECT_FALSE(savedSession());
    EXPECT_TRUE(transport->isClosed());
    // Signing out on purpose must not look like an expired or refused session, so the form comes
    // without a notice.
    EXPECT_EQ(shownMessage(window), "");
    EXPECT_FALSE(busy(window));
    EXPECT_EQ(input(window, "serverField")->text().toStdString(), origin_);
}

TEST_F(ConnectScreenTest, AFailedSignOutKeepsTheUserSignedIn) {
    QMainWindow* window = openForm();
    registerThroughForm(window, "alice");
    // The server answers the logout with status 500, so the app cannot know that the token was
    // given up.
    server_.injectFault("/api/v1/auth/logout", devserver::Fault::reply(500, R"({"error":"internal"})"));
    click(find(window, "chatAppBar.logout"));
    // The button has to be usable again for another try. The pause that follows lets a late change
    // to the form show itself before the chat screen is checked.
    ASSERT_TRUE(waitUntil([&] { return need(window, "chatAppBar.logout")->isEnabled(); }));
    test::settle();
    EXPECT_TRUE(onChatScreen(window));
    EXPECT_TRUE(savedSession());
}

TEST_F(ConnectScreenTest, ALanguageChangeRetranslatesTheShownScreenInPlace) {
    // The expired session makes the form open with a notice. Choosing registration removes it, and
    // the language change must not bring it back.
    store->entries[SessionStore::kStorageKey] = SavedSession(origin_, "alice", "tok", now - 1).encode();
    QMainWindow* window = openForm();
    ConnectScreen* before = screen(window);
    click(find(window, "mode.register"));
    type(window, "passwordField", "typed");

    auto hindi = l10n::selectLanguage("hi");
    runTask(std::move(hindi));
    // The same object as before: the screen was retranslated and not rebuilt, which is what keeps
    // the typed password.
    EXPECT_EQ(screen(window), before);
    EXPECT_EQ(need<QPushButton>(window, "connectButton")->text(), l10n::tr("s045"));
    // Without this line the comparison above would also pass if the language had not changed,
    // since both sides would still be English.
    EXPECT_NE(l10n::tr("s045"), "Create account");
    EXPECT_EQ(shownMessage(window), "");
    EXPECT_EQ(input(window, "passwordField")->text(), "typed");
    // The title comes from the edition and not from the translations, so it reads the same in
    // Hindi.
    EXPECT_EQ(need<QLabel>(window, "title")->text(), "Tavik Velmo");
}

TEST_F(ConnectScreenTest, WithoutAnEditionInScopeTheTitleIsTheBrandWord) {
    auto window = std::make_unique<QMainWindow>();
    auto* navigator = new ui::Navigator;
    window->setCentralWidget(navigator);
    // Placed in a bare navigator without a TavikApp, so no edition is within reach. `false` asks
    // for no restore, and the string is the key of the notice to show.
    navigator->replace(new ConnectScreen(false, std::string("s028"), deps()));
    test::showAt(window.get(), 900, 860);
    ASSERT_TRUE(waitUntil([&] { return formShown(window.get()) && !busy(window.get()); }));
    EXPECT_EQ(need<QLabel>(window.get(), "title")->text(), "Tavik");
    // The notice is there from the start, and no restore ran without being asked.
    EXPECT_EQ(shownMessage(window.get()), l10n::tr("s028"));
    EXPECT_TRUE(server_.requests().empty());
    // Handed to the fixture at the end, so that TearDown also gives this window time to finish.
    // After a failed ASSERT the local owner deletes it.
    windows.push_back(std::move(window));
}

// Holds connections open without answering: a resume against it stays in the restoring view.
class SilentServer {
public:
    // Port 0 lets the system pick a free port, which origin() then reads back. Nobody reads from
    // the connections, so a client that starts an https handshake gets no reply and no error.
    SilentServer() { server_.listen(QHostAddress::LocalHost, 0); }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(server_.serverPort()); }

private:
    QTcpServer server_;
};

// The screen may go away while any of its operations waits; what the operation opened is released and the
// gone screen is not touched (run under the asan preset to see the latter).
TEST_F(ConnectScreenTest, TheScreenMayGoAwayInTheMiddleOfEachOperation) {
    SilentServer silent;
    struct Case {
        const char* name;
        bool restoring;
        // Whether the form is busy meanwhile: the options and the link request run beside it.
        bool busy;
        std::function<void(QMainWindow*)> begin;
    };
    // Each entry gets an operation stuck on something that does not answer: the first three on the
    // silent server, the last on the closed gate. The restore needs no action, because opening the
    // app starts it.
    const Case cases[] = {
        {"restore", true, true, [&](QMainWindow*) {}},
        {"sign-in", false, true,
         [&](QMainWindow* window) {
             input(window, "serverField")->clear();
             type(window, "serverField", QString::fromStdString(silent.origin()));
             type(window, "accountField", "alice");
             type(window, "passwordField", kPassword);
             click(find(window, "connectButton"));
         }},
        {"account options", false, false,
         [&](QMainWindow* window) {
             input(window, "serverField")->clear();
             type(window, "serverField", QString::fromStdString(silent.origin()));
             click(find(window, "mode.register"));
         }},
        {"account link", false, false, [&](QMainWindow* window) { click(find(window, "forgotButton")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool restoring = c.restoring;
        store->entries.clear();
        if (restoring) {
            // Still valid by its expiry, so the app tries to resume it and hangs at the silent
            // server. An expired session would be dropped without a connection.
            store->entries[SessionStore::kStorageKey] =
                SavedSession(silent.origin(), "alice", "tok", now + 3600).encode();
        }
        // Closed before the window opens, so that the link request waits; the other cases do not
        // use the gate.
        holdLinks.close();
        QMainWindow* window = restoring ? openApp() : openForm();
        c.begin(window);
        // Gives the operation time to start and get stuck. The check below confirms that the
        // window is taken away in the middle and not before or after.
        test::settle(100);
        EXPECT_EQ(busy(window), c.busy);
        windows.clear();
        // Opened only after the screen is gone, so the link request resumes with nobody left to
        // receive its result. The next pause lets that happen within this case.
        holdLinks.open();
        test::settle(100);
        // A restore that was cut short keeps the saved session for the next start, and the other
        // operations must not have saved one.
        EXPECT_EQ(store->entries.contains(SessionStore::kStorageKey), restoring);
        // Asked first, because path() is empty for a folder that could not be made, and the next
        // check would then look at another directory.
        EXPECT_TRUE(folder.isValid());
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

// A suite of its own, because tests with parameters cannot share one with plain tests. The
// parameter is the language code.
class ConnectScreenLookTest : public ConnectScreenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConnectScreenLookTest, FormInEveryModeAndTheRestoringView) {
    const std::string code = GetParam();
    // SetUp has just chosen English, so the wanted language is set here, before any window is
    // built.
    auto selecting = l10n::selectLanguage(code);
    runTask(std::move(selecting));
    server_.state().accountOptions = {true, false};
    // Keeps the pictures of the languages apart: "en" turns "connect-login" into
    // "connect-login-en".
    const QString suffix = QString::fromStdString("-" + code);

    QMainWindow* window = openForm();
    type(window, "accountField", "alice");
    test::screenshot(window, "connect-login" + suffix);
    click(find(window, "mode.register"));
    // Waits for the options, so that the picture shows the email kind enabled and does not depend
    // on how fast the server answered.
    ASSERT_TRUE(waitUntil([&] { return need(window, "loginKind.email")->isEnabled(); }));
    test::screenshot(window, "connect-register" + suffix);
    click(find(window, "mode.token"));
    test::screenshot(window, "connect-token" + suffix);

    // Every text of the form fits its widget at the narrowest supported width.
    window->resize(480, 600);
    // Back to registration, the mode with the most fields and the login kinds, whose buttons share
    // the little width there is.
    click(find(window, "mode.register"));
    test::settle();
    for (auto* button : window->findChildren<QAbstractButton*>()) {
        // Named buttons only: the eye buttons inside the password fields show an icon, not their text.
        if (!button->isVisible() || button->objectName().isEmpty()) continue;
        // Compares the button's width with that of its text alone: a button 90 wide whose text
        // takes 96 fails. The margins are left out, so this is the least that is needed for the
        // text not to be cut.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
            << button->objectName().toStdString();
    }
    test::screenshot(window, "connect-register-narrow" + suffix);

    SilentServer silent;
    // Saved only now, since the first window of this test had to open on the form.
    store->entries[SessionStore::kStorageKey] =
        SavedSession(silent.origin(), "alice", "tok", now + 3600).encode();
    QMainWindow* restoring = openApp();
    test::settle(100);
    EXPECT_FALSE(formShown(restoring));
    EXPECT_TRUE(need(restoring, "restoreProgress")->isVisible());
    test::screenshot(restoring, "connect-restoring" + suffix);
    // Closes both windows while `silent` still exists; it ends with this function, before TearDown
    // would clear them.
    windows.clear();
}

// Runs the test once for each code, each time with a fresh fixture and server state.
INSTANTIATE_TEST_SUITE_P(Languages, ConnectScreenLookTest, ::testing::Values("en", "hi"));

}  // namespace
}  // namespace tavik
