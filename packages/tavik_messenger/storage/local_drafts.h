#pragma once

// The account's unsent drafts, sealed with AES-256-GCM under a key kept in the credential store and stored
// as the module "local-drafts-v1" of the account's reliable client. The sealed text is the JSON object of
// the drafts (conversation key -> {"text", "markdown", "reply"}); the associated data is the identity
// (server identity, a line feed, the user id), so drafts copied into another account's file do not open.
//
// Saves and loads run one at a time in call order; a failed save does not hold up the next one. Lives in a
// shared_ptr (made by `create`): each operation holds the store until it has ended, so the owner may let go
// of it while a save runs.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/core/secure_bytes.h"
#include "platform/credential_store.h"

namespace tavik {

class ReliableClient;

class LocalDrafts : public std::enable_shared_from_this<LocalDrafts> {
    struct Private {
        explicit Private() = default;
    };

public:
    static constexpr const char* kModule = "local-drafts-v1";
    static constexpr const char* kKeyPrefix = "tavik-drafts-";

    struct Loaded {
        boost::json::object drafts;
        // Sealed drafts were stored but cannot be opened ever again (no key, another key, damaged data):
        // they are given up, and the next save that seals anything makes a fresh key.
        bool dropped = false;
    };

    // Touches no storage. `store` may be null (no credential store in this build): every key access then
    // fails with StateError.
    static std::shared_ptr<LocalDrafts> create(std::shared_ptr<ReliableClient> client,
                                               std::string serverIdentity,
                                               std::shared_ptr<platform::CredentialStore> store);
    LocalDrafts(Private, std::shared_ptr<ReliableClient> client, std::string serverIdentity,
                std::shared_ptr<platform::CredentialStore> store);
    LocalDrafts(const LocalDrafts&) = delete;
    LocalDrafts& operator=(const LocalDrafts&) = delete;

    // Server identity, a line feed, the user id.
    const std::string& identity() const { return identity_; }
    // The credential-store entry of the key: the prefix and the lowercase hex SHA-256 of the identity.
    const std::string& keyName() const { return keyName_; }

    // The key, read once and then kept. Without a stored key: with `create` 32 fresh random bytes are
    // stored and used, without it StateError "Draft key unavailable". A stored entry that is no 32-byte
    // base64 key is FormatError, or replaced by a fresh key with `create` (nothing can be sealed under it).
    // Failures of the credential store pass on. Runs in turn with saves and loads, so a key is never made
    // twice.
    QCoro::Task<SecureBytes> key(bool create = false);

    // Serialises `drafts` at the call and writes them after every earlier save; an empty map is stored as
    // {} without touching the key. The future fails with this save's error.
    QFuture<void> save(const boost::json::object& drafts);

    // The stored drafts; an empty object when none are stored (the key is then not read). Drafts that can
    // never be opened come back dropped (see Loaded); a failure of the credential store itself is thrown,
    // since the drafts may well open next time.
    QCoro::Task<Loaded> load();

private:
    static QCoro::Task<void> write(std::shared_ptr<LocalDrafts> self, SecureBytes plaintext);
    static QCoro::Task<Loaded> read(std::shared_ptr<LocalDrafts> self);
    static QCoro::Task<void> settle(QCoro::Task<void> task, std::shared_ptr<QPromise<void>> promise);
    static QCoro::Task<SecureBytes> keyInTurn(std::shared_ptr<LocalDrafts> self, bool create);
    QCoro::Task<std::optional<std::string>> readEntry();
    Loaded dropStored();

    std::shared_ptr<ReliableClient> client_;
    std::string identity_;
    std::string keyName_;
    std::shared_ptr<platform::CredentialStore> store_;
    std::optional<SecureBytes> cachedKey_;
    // The stored key sealed nothing that opens: the next sealing save replaces it.
    bool renewKey_ = false;
    async::SerialQueue queue_;
};

}  // namespace tavik
