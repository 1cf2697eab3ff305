#pragma once

// An in-memory credential store with switchable failures, for tests of everything that keeps secrets.

#include <map>
#include <stdexcept>

#include "platform/credential_store.h"
#include "support/gate.h"

namespace tavik::test {

class FakeCredentialStore : public platform::CredentialStore {
public:
    std::map<std::string, std::string> entries;
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    // No keyring on this desktop: every operation reports the store unavailable.
    bool unavailable = false;
    int writes = 0;
    // Closed: reads wait before they look at the entries.
    Gate readGate;

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        auto waiting = readGate.wait();
        co_await std::move(waiting);
        if (unavailable) throw platform::CredentialStoreUnavailable("no keyring");
        if (failReads) throw std::runtime_error("credential store read failed");
        const auto it = entries.find(key);
        if (it == entries.end()) co_return std::nullopt;
        // A copy made here: QCoro 0.8 moves from an lvalue handed to co_return when its type differs from the
        // task's, which would empty the stored entry.
        std::optional<std::string> value = it->second;
        co_return value;
    }
    QCoro::Task<void> write(std::string key, std::string value) override {
        if (unavailable) throw platform::CredentialStoreUnavailable("no keyring");
        if (failWrites) throw std::runtime_error("credential store write failed");
        ++writes;
        entries[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(std::string key) override {
        if (unavailable) throw platform::CredentialStoreUnavailable("no keyring");
        if (failRemoves) throw std::runtime_error("credential store remove failed");
        entries.erase(key);
        co_return;
    }
};

}  // namespace tavik::test
