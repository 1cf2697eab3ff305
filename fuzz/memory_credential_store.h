#pragma once

// A credential store held in memory, for the targets that keep secrets; none of its calls suspends.
#include <map>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace tavik::fuzz {

class MemoryCredentialStore final : public platform::CredentialStore {
public:
    std::map<std::string, std::string> entries;

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        const auto found = entries.find(key);
        if (found == entries.end()) co_return std::nullopt;
        std::optional<std::string> copy = found->second;  // a returned entry would be moved from
        co_return copy;
    }
    QCoro::Task<void> write(std::string key, std::string value) override {
        entries[key] = std::move(value);
        co_return;
    }
    QCoro::Task<void> remove(std::string key) override {
        entries.erase(key);
        co_return;
    }
};

}  // namespace tavik::fuzz
