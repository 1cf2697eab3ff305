/*
 * Starts an in-process server and builds signed-in accounts against it, for tests that drive
 * widgets in the inherited window. SetUp must have run before signIn, because it installs the
 * platform services, learns the server's origin and makes the transports accept its certificate.
 * signIn then goes from a token to storage, client and directory, and returns an account whose
 * first chat fetch is done. The services and the certificate are static settings shared by the
 * whole process, so TearDown undoes them.
 */
#pragma once

// Screen tests of the community pages against the local server: a window with a navigator, and accounts
// signed in at an in-process server, each with its reliable client and directory.

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "message_pipeline/client/reliable_client.h"
#include "support/dialog_window.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik::test {

class CommunityServerTest : public DialogWindowTest {
public:
    struct Account {
        std::string user;
        std::shared_ptr<ApiTransport> transport;
        std::shared_ptr<ReliableClient> client;
        std::shared_ptr<DirectoryController> directory;

        // Gives null for an absent key. The pointer leads into the directory's map and is no copy,
        // so read it at once.
        const ChatEntry* row(const std::string& key) const {
            const auto rows = directory->chatByKey();
            const auto found = rows->find(key);
            return found == rows->end() ? nullptr : &found->second;
        }
        // The titles of the chat list's rows, in its order.
        std::vector<std::string> chatTitles() const {
            std::vector<std::string> titles;
            for (const ChatEntry& entry : *directory->chats()) titles.push_back(entry.title);
            return titles;
        }
    };

    void SetUp() override {
        fakes.registerIn(registry);
        usePlatformServices(&registry);
        origin = server.listen();
        ApiTransport::setTestTrustedCertificate(server.certificate());
    }
    // The accounts go while the platform services are still installed. The services are reset
    // last, since they point at the member `registry`.
    void TearDown() override {
        DialogWindowTest::TearDown();
        accounts.clear();
        ApiTransport::setTestTrustedCertificate(QSslCertificate());
        usePlatformServices(nullptr);
    }

    // The first transport only fetches the token; the account's own is built with it. The returned
    // reference survives later calls, as the vector holds pointers.
    Account& signIn(const std::string& user) {
        auto anonymous = std::make_unique<ApiTransport>(origin, std::string());
        const auto answer = runTask(anonymous->authenticate(user, "correct horse battery", std::nullopt, true));
        auto account = std::make_unique<Account>();
        account->user = user;
        account->transport = std::make_shared<ApiTransport>(origin, std::string(answer.at("token").as_string()));
        auto storage = runTask(storage_io::openAccountStorage(origin, user, folder.path()));
        account->client = ReliableClient::create(storage, account->transport, account->transport, user);
        runTask(account->client->load());
        account->directory = DirectoryController::create(account->client, account->transport);
        runTask(account->directory->fetchChats());
        accounts.push_back(std::move(account));
        return *accounts.back();
    }

    // Clicks the confirm button of the question in front.
    void acceptQuestion() {
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(top(), "confirmAccept") != nullptr; }));
        click(find<QPushButton>(top(), "confirmAccept"));
    }
    // Asks about visibility within the window, so the window itself need not be on screen. A
    // missing widget counts as not visible.
    bool visible(const QString& name) {
        QWidget* widget = find(window.get(), name);
        return widget != nullptr && widget->isVisibleTo(window.get());
    }
    // An empty result means a blank label or none at all.
    QString text(const QString& name) {
        auto* label = find<QLabel>(window.get(), name);
        return label != nullptr ? label->text() : QString();
    }

    platform::PlatformRegistry registry;
    FakePlatform fakes;
    devserver::DevServer server;
    std::string origin;
    QTemporaryDir folder;
    std::vector<std::unique_ptr<Account>> accounts;
};

}  // namespace tavik::test
