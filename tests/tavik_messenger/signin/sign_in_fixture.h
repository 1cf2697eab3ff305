#pragma once

// A local server plus what a sign-in against it uses: a credential store for the saved session and the
// server preference, a folder for account files, a consent dialog answered as the test says, and a clock.

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_credential_store.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/safety/safety_consent.h"
#include "tavik_messenger/session/platform_session_backend.h"
#include "tavik_messenger/session/saved_session.h"
#include "tavik_messenger/session/server_preferences.h"
#include "tavik_messenger/session/session_store.h"
#include "tavik_messenger/signin/sign_in_flow.h"
#include "tavik_messenger/storage/storage_io.h"

namespace tavik::test {

constexpr const char* kPassword = "correct horse battery";

// The consent dialog as a person answers it; accepting outside registration records the consent as the real
// dialog does.
inline QCoro::Task<bool> answerConsent(safety_ui::ConsentPrompt prompt, bool accept) {
    if (!accept) co_return false;
    auto accepting = safety_ui::acceptConsent(prompt);
    const auto error = co_await std::move(accepting);
    co_return !error;
}

class SignInServerTest : public DevServerTest {
protected:
    void SetUp() override {
        DevServerTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }

    // Services over the test's stores: the server preference in `store`, account files in `folder`, every
    // consent prompt recorded in `prompts` and answered by `acceptConsent`, the clock `now`. No session
    // store: the caller picks one.
    SignInServices services() {
        SignInServices services;
        services.preferences = std::make_shared<ServerPreferences>(
            std::make_shared<PlatformSessionBackend>(store, ServerPreferences::kStorageKey));
        services.openStorage = [this](std::string origin, std::string user) {
            return storage_io::openAccountStorage(std::move(origin), std::move(user), folder.path());
        };
        services.consentDialog = [this](safety_ui::ConsentPrompt prompt) {
            prompts.push_back(prompt);
            return answerConsent(prompt, acceptConsent);
        };
        services.now = [this] { return now; };
        return services;
    }

    std::optional<SavedSession> savedSession() {
        const auto it = store->entries.find(SessionStore::kStorageKey);
        if (it == store->entries.end()) return std::nullopt;
        return SavedSession::decode(it->second);
    }

    int requestsTo(const std::string& path) {
        const auto& log = server_.requests();
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const devserver::Request& r) {
            return r.path.toStdString() == path;
        }));
    }

    std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
    QTemporaryDir folder;
    std::vector<safety_ui::ConsentPrompt> prompts;
    bool acceptConsent = true;
    std::int64_t now = devserver::nowSeconds();
};

}  // namespace tavik::test
