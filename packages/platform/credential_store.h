#pragma once

// The platform's secure credential store: small secrets and preferences kept by name.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace tavik::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored value, or none when the entry does not exist. Failures of the store are thrown.
    virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
    // Stores the value, replacing what was there.
    virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
    // Deletes the entry; deleting an absent entry is no failure.
    virtual QCoro::Task<void> remove(std::string key) = 0;
};

}  // namespace tavik::platform
