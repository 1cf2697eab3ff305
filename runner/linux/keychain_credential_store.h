#pragma once

// The platform's secure credential store on qtkeychain (the Secret Service on Linux, the Keychain on
// macOS). Every entry of the program lives under one service name; there is no plain-text fallback.

#include <QString>

#include "platform/credential_store.h"

namespace tavik::runner {

class KeychainCredentialStore : public platform::CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Tavik Velmo"));

    QCoro::Task<std::optional<std::string>> read(std::string key) override;
    QCoro::Task<void> write(std::string key, std::string value) override;
    QCoro::Task<void> remove(std::string key) override;

private:
    QString service_;
};

}  // namespace tavik::runner
