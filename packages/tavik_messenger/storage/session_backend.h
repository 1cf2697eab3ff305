#pragma once

// One stored string under one credential-store key: the saved session, the server preference, the device id
// and the language choice each live behind one of these.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace tavik {

class SessionBackend {
public:
    virtual ~SessionBackend() = default;
    virtual QCoro::Task<std::optional<std::string>> read() = 0;
    virtual QCoro::Task<void> write(std::string value) = 0;
    // Deletes the entry; with an expected token only while the stored session JSON still holds that token.
    virtual QCoro::Task<void> clear(std::optional<std::string> expectedToken = std::nullopt) = 0;
};

}  // namespace tavik
