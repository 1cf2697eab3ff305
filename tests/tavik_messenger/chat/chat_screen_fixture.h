#pragma once

// Chat screens against the local server: each account signs in at the server, gets its own credential
// store (saved session, server preference, device id) and its own main window with a navigator, and the
// screen is shown by the application shell as after a sign-in, so that the end of its session brings the
// connect screen back. The desktop host is scripted: its focus, its pending
// action link and the notices it was asked to show. The timers are slowed down so that a test runs cycles
// itself; the clock of the cycle's gates is the test's.

#include <QLabel>
#include <QMainWindow>
#include <QStackedWidget>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "support/counting_account_storage.h"
#include "support/fake_desktop_host.h"
#include "support/memory_session_backend.h"
#include "support/widget_driver.h"
#include "tavik_messenger/app/app_shell.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/connect/connect_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/signin/sign_in_fixture.h"
#include "tavik_messenger/ui/navigator.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::test {

class ScriptedDesktopHost : public FakeDesktopHost {
public:
    std::optional<std::string> pendingAction;

    std::optional<std::string> takeAction() override {
        auto taken = std::move(pendingAction);
        pendingAction.reset();
        return taken;
    }
    void setFocused(bool focused) {
        isFocused = focused;
        notifyListeners();
    }
};

class ChatScreenTest : public SignInServerTest {
protected:
    struct Account {
        std::string user;
        std::string token;
        std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
        std::shared_ptr<SessionStore> sessions;
        std::shared_ptr<ServerPreferences> preferences;
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<AccountStorage> storage;
        // The same storage, counting its writes.
        std::shared_ptr<CountingAccountStorage> counted;
        std::unique_ptr<QMainWindow> window;
        ui::Navigator* navigator = nullptr;
        AppShell* shell = nullptr;

        ChatScreen* screen() const { return window->findChild<ChatScreen*>(); }
        ConnectScreen* connectScreen() const { return window->findChild<ConnectScreen*>(); }
        // The saved session of this account's store.
        std::optional<SavedSession> saved() const {
            const auto it = store->entries.find(SessionStore::kStorageKey);
            if (it == store->entries.end()) return std::nullopt;
            return SavedSession::decode(it->second);
        }
        // The connect screen's notice, once it is on top.
        QString notice() const {
            for (auto* label : window->findChildren<QLabel*>("message")) {
                if (label->isVisible()) return label->text();
            }
            return {};
        }
        QString snack() const { return ui::SnackBar::of(window.get())->currentText(); }
    };

    static void SetUpTestSuite() {
        auto starting = l10n::initializeLanguage(std::make_shared<MemorySessionBackend>(std::string("en")),
                                                 {}, QString(l10n::kAssetRoot));
        runTask(std::move(starting));
        // The app's own style sheet, so that sizes and screenshots are those a user sees.
        ui::installTheme(ui::Theme{});
    }

    void SetUp() override {
        SignInServerTest::SetUp();
        auto english = l10n::selectLanguage("en");
        runTask(std::move(english));
        auto fake = std::make_unique<ScriptedDesktopHost>();
        host = fake.get();
        setDesktopHost(std::move(fake));
        server_.setRequestObserver([this](const devserver::Request& request) {
            if (request.path == "/api/v1/devices/heartbeat") heartbeats.push_back(request);
        });
    }

    void TearDown() override {
        // A closed screen ends its calls and saves its drafts before it lets go of the transport and storage;
        // wait for that, so that no such work is left suspended when the test ends.
        std::vector<std::weak_ptr<void>> held;
        for (const auto& account : accounts) {
            held.emplace_back(account->transport);
            held.emplace_back(account->storage);
        }
        accounts.clear();
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(held.begin(), held.end(), [](const auto& weak) { return weak.expired(); });
        })) << "a closed screen still holds its transport or storage";
        settle(20);
        server_.setRequestObserver({});
        setDesktopHost(nullptr);
        SignInServerTest::TearDown();
    }

    ChatScreenOptions options() {
        ChatScreenOptions options;
        // The tests run the cycles and heartbeats they look at.
        options.pollInterval = std::chrono::hours(1);
        options.heartbeatInterval = std::chrono::hours(1);
        options.now = [this] { return clock; };
        return options;
    }

    // Registers `user` at the server and shows its chat screen, as a sign-in that remembers the session
    // hands it over.
    Account& open(const std::string& user, std::optional<ChatScreenOptions> chatOptions = std::nullopt) {
        auto account = std::make_unique<Account>();
        account->user = user;
        account->sessions = SessionStore::create(
            std::make_shared<PlatformSessionBackend>(account->store, SessionStore::kStorageKey));
        account->preferences = std::make_shared<ServerPreferences>(
            std::make_shared<PlatformSessionBackend>(account->store, ServerPreferences::kStorageKey));
        auto anonymous = transport();
        const auto answer = runTask(anonymous->authenticate(user, kPassword, std::nullopt, true));
        account->token = std::string(answer.at("token").as_string());
        account->transport = std::shared_ptr<ApiTransport>(transport(account->token));
        account->transport->setSyncMetadata(true);
        const SavedSession session(origin_, user, account->token, now + 3600);
        runTask(account->sessions->save(session));
        accounts.push_back(std::move(account));
        return showScreen(*accounts.back(), session, chatOptions);
    }

    // The account's program ends and starts again: its screen closes (and with it the account file), and a
    // new screen opens on the same file with a new client and key controller, its key locked.
    Account& restart(Account& account, std::optional<ChatScreenOptions> chatOptions = std::nullopt) {
        const std::weak_ptr<void> file = account.storage;
        account.window.reset();
        account.storage.reset();
        account.counted.reset();
        account.transport.reset();
        EXPECT_TRUE(waitUntil([&] { return file.expired(); })) << "the closed screen still holds the file";
        account.transport = std::shared_ptr<ApiTransport>(transport(account.token));
        account.transport->setSyncMetadata(true);
        return showScreen(account, SavedSession(origin_, account.user, account.token, now + 3600), chatOptions);
    }

    Account& showScreen(Account& opened, const SavedSession& session,
                        const std::optional<ChatScreenOptions>& chatOptions) {
        Account* account = &opened;
        const std::string& user = account->user;
        account->counted = std::make_shared<CountingAccountStorage>(
            runTask(storage_io::openAccountStorage(origin_, user, folder.path())));
        account->storage = account->counted;
        auto client = ReliableClient::create(account->storage, account->transport, account->transport, user);
        runTask(client->load());
        auto dh = DhController::create(client, account->transport);
        runTask(dh->initialize());

        AppDeps deps;
        deps.services = services();
        deps.services.sessions = account->sessions;
        deps.services.preferences = account->preferences;
        deps.initialServer = origin_;
        deps.chat = chatOptions ? *chatOptions : options();
        deps.chat.deviceIdentity = std::make_shared<DeviceIdentity>(
            std::make_shared<PlatformSessionBackend>(account->store, DeviceIdentity::kStorageKey));
        if (!deps.chat.draftKeys) deps.chat.draftKeys = account->store;

        SignedInAccount signedIn{account->sessions, session, account->transport,
                                 account->storage,  client,  dh};
        account->window = std::make_unique<QMainWindow>();
        if (presentation) new PresentationScope(account->window.get(), presentation);
        account->navigator = new ui::Navigator;
        account->window->setCentralWidget(account->navigator);
        account->shell = new AppShell(account->navigator, std::move(deps));
        account->shell->showChat(std::move(signedIn));
        showAt(account->window.get(), 1000, 760);
        // The cycle started by the screen itself.
        EXPECT_TRUE(waitUntil([&] { return opened.screen() && idle(*opened.screen()); }));
        return opened;
    }

    static QCoro::Task<std::optional<std::string>> otherServer() {
        co_return std::optional<std::string>("https://other.example.org");
    }
    // Options whose settings page closes with a server change.
    ChatScreenOptions changingServer(ChatScreenOptions chat) {
        chat.settingsPage = [](QWidget*, ChatScreenOptions::SettingsRequest) { return otherServer(); };
        return chat;
    }
    // Starts a server change that stops while it clears the saved session (the account store's reads wait)
    // and fails once let go, so that the user stays; returns the running change once the session leaves.
    static QCoro::Task<void> holdLeaving(Account& account) {
        account.store->readGate.close();
        account.store->failRemoves = true;
        auto changing = account.screen()->settings();
        EXPECT_TRUE(waitUntil([&] { return account.screen()->session().leaving(); }));
        return changing;
    }
    // Lets a held server change go on to its failure: the session stays and leaves `leaving`, and the
    // snack that says so is dismissed.
    static void releaseLeaving(Account& account, QCoro::Task<void> changing) {
        account.store->readGate.open();
        runTask(std::move(changing));
        account.store->failRemoves = false;
        EXPECT_FALSE(account.screen()->session().leaving());
        EXPECT_EQ(account.snack(), l10n::tr("s049"));
        ui::SnackBar::of(account.window.get())->dismissCurrent();
        test::settle(10);
    }

    static bool idle(const ChatScreen& screen) {
        return !screen.session().refreshing() && !screen.session().refreshRunning();
    }
    // Every text handed to the send road is in the outbox or not sent, and no poll cycle runs (the one a
    // send starts included).
    static bool sendsDone(const ChatScreen& screen) {
        return screen.sends().idle() && idle(screen);
    }
    // One whole poll cycle of its own (after the running one, if any).
    static void cycle(ChatScreen& screen) {
        if (screen.session().refreshRunning()) runTask(screen.refresh());
        runTask(screen.refresh());
    }
    int requestsTo(const std::string& path, const char* method = nullptr) {
        int count = 0;
        for (const auto& request : server_.requests()) {
            if (request.path.toStdString() == path && (method == nullptr || request.method == method))
                ++count;
        }
        return count;
    }
    // The foreground flags of the heartbeats so far.
    std::vector<bool> foregroundFlags() const {
        std::vector<bool> flags;
        for (const auto& request : heartbeats) {
            const auto body = boost::json::parse(request.body.toStdString());
            flags.push_back(body.as_object().at("foreground").as_bool());
        }
        return flags;
    }

    ScriptedDesktopHost* host = nullptr;
    // The edition in scope of the next account's window; none: no presentation.
    std::shared_ptr<const MessengerPresentation> presentation;
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
    std::vector<devserver::Request> heartbeats;
    std::vector<std::unique_ptr<Account>> accounts;
};

}  // namespace tavik::test
