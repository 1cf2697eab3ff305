#pragma once

// One string under one key of the platform's credential store. The store itself carries the options shared
// by every entry of the program (one service name, readable while the device is unlocked, kept on this
// device only).

#include <memory>
#include <optional>
#include <string>

#include "platform/credential_store.h"
#include "tavik_messenger/storage/session_backend.h"

namespace tavik {

class PlatformSessionBackend : public SessionBackend {
public:
    PlatformSessionBackend(std::shared_ptr<platform::CredentialStore> store, std::string key);

    const std::string& key() const { return key_; }

    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<void> write(std::string value) override;
    // With an expected token: keeps an entry whose JSON "token" differs (a newer sign-in replaced it),
    // deletes one that is not JSON at all, and passes any other failure on without deleting.
    QCoro::Task<void> clear(std::optional<std::string> expectedToken = std::nullopt) override;

private:
    std::shared_ptr<platform::CredentialStore> store_;
    std::string key_;
};

// The program's credential store as the runner registered it; StateError when there is none.
std::shared_ptr<platform::CredentialStore> programCredentialStore();

}  // namespace tavik
