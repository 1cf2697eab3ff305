#pragma once

// The platform's secure credential store: small secrets and preferences kept by name.

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tavik::platform {

// Thrown by every operation of a store that cannot be reached at all on this machine (no keyring service, or
// no session bus to find one on): nothing was ever kept there and nothing can be. Any other failure is a
// failure of the one operation.
class CredentialStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored value, or none when the entry does not exist. Failures of the store are thrown;
    // CredentialStoreUnavailable when there is no store to ask.
    virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
    // Stores the value, replacing what was there.
    virtual QCoro::Task<void> write(std::string key, std::string value) = 0;
    // Deletes the entry; deleting an absent entry is no failure.
    virtual QCoro::Task<void> remove(std::string key) = 0;
};

}  // namespace tavik::platform
