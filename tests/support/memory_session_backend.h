#pragma once

// One stored string in memory, with switchable failures: stands in for a credential-store entry.

#include <optional>
#include <stdexcept>
#include <string>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/storage/session_backend.h"

namespace tavik::test {

class MemorySessionBackend : public SessionBackend {
public:
    MemorySessionBackend() = default;
    explicit MemorySessionBackend(std::optional<std::string> stored) : value(std::move(stored)) {}

    std::optional<std::string> value;
    bool failReads = false;
    bool failWrites = false;
    int writes = 0;

    QCoro::Task<std::optional<std::string>> read() override {
        if (failReads) throw std::runtime_error("credential store read failed");
        // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return.
        std::optional<std::string> stored = value;
        co_return stored;
    }
    QCoro::Task<void> write(std::string text) override {
        if (failWrites) throw std::runtime_error("credential store write failed");
        ++writes;
        value = std::move(text);
        co_return;
    }
    // Like the credential-store backend: with an expected token, a stored session of another token stays,
    // text that is not JSON goes, and JSON that is no object is refused.
    QCoro::Task<void> clear(std::optional<std::string> expectedToken) override {
        if (value && expectedToken) {
            std::optional<boost::json::value> stored;
            try {
                stored = json::parse(*value);
            } catch (const std::exception&) {
            }
            if (stored) {
                const auto& object = json::asObject(*stored, "saved session");
                const auto* token = object.if_contains("token");
                const bool same =
                    token != nullptr && token->is_string() && token->get_string() == *expectedToken;
                if (!same) co_return;
            }
        }
        value.reset();
    }
};

}  // namespace tavik::test
