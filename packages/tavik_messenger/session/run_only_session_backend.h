#pragma once

// One stored string that lives for this run only: stands in for a credential-store entry where there is no
// store (a language choice without a keyring, a benchmark that must not touch the user's keyring).

#include <optional>
#include <string>

#include "tavik_messenger/storage/session_backend.h"

namespace tavik {

class RunOnlySessionBackend : public SessionBackend {
public:
    QCoro::Task<std::optional<std::string>> read() override;
    QCoro::Task<void> write(std::string value) override;
    QCoro::Task<void> clear(std::optional<std::string> expectedToken) override;

private:
    std::optional<std::string> value_;
};

}  // namespace tavik
