#pragma once

// The account's unsent drafts, sealed with AES-256-GCM under a key kept in the credential store and stored
// as the module "local-drafts-v1" of the account's reliable client. The sealed text is the JSON object of
// the drafts (conversation key -> {"text", "markdown", "reply"}); the associated data is the identity
// (server identity, a line feed, the user id), so drafts copied into another account's file do not open.
//
// Sealed drafts that do not open (the keyring lost its key or holds another one, damaged bytes) are never
// overwritten: the keyring may come back. Drafts written meanwhile go, sealed under a key of their own, to
// the module "local-drafts-v1-aside"; once both open again a load hands back the two merged and the next
// save folds them into the main module.
//
// A save may also be journaled: the map is sealed and written at once, on the calling thread, to the
// account's drafts journal (see DraftJournal), so that it outlives a crash before its turn in the account
// file comes. A load prefers the journal, which is never older than the module; the journal is removed once
// a save called after it has landed. Only the main module's drafts are journaled, under its key, and only
// once that key was read.
//
// Saves and loads run one at a time in call order; a failed save does not hold up the next one. Lives in a
// shared_ptr (made by `create`): each operation holds the store until it has ended, so the owner may let go
// of it while a save runs.

#include <qcoro/qcorotask.h>
#include <QFuture>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/core/secure_bytes.h"
#include "platform/credential_store.h"
#include "tavik_messenger/storage/draft_journal.h"

namespace tavik {

class ReliableClient;

class LocalDrafts : public std::enable_shared_from_this<LocalDrafts> {
    struct Private {
        explicit Private() = default;
    };

public:
    static constexpr const char* kModule = "local-drafts-v1";
    static constexpr const char* kKeyPrefix = "tavik-drafts-";
    static constexpr const char* kAsideModule = "local-drafts-v1-aside";
    static constexpr const char* kAsideKeyPrefix = "tavik-drafts-aside-";

    struct Loaded {
        boost::json::object drafts;
        // Why stored drafts did not open ("Draft key unavailable", ...); they are kept as they are.
        std::optional<std::string> unopened;
        // Whether saves have a place: false when neither module can be written without overwriting
        // drafts that did not open (saves then fail).
        bool saving = true;
    };

    // Touches no storage. `store` may be null (no credential store in this build): every key access then
    // fails with StateError. Without a `journalFile` no save is journaled.
    static std::shared_ptr<LocalDrafts> create(std::shared_ptr<ReliableClient> client,
                                               std::string serverIdentity,
                                               std::shared_ptr<platform::CredentialStore> store,
                                               QString journalFile = {});
    LocalDrafts(Private, std::shared_ptr<ReliableClient> client, std::string serverIdentity,
                std::shared_ptr<platform::CredentialStore> store, QString journalFile);
    LocalDrafts(const LocalDrafts&) = delete;
    LocalDrafts& operator=(const LocalDrafts&) = delete;

    // Server identity, a line feed, the user id.
    const std::string& identity() const { return identity_; }
    // The credential-store entry of the key: the prefix and the lowercase hex SHA-256 of the identity.
    const std::string& keyName() const { return main_.keyName; }
    const std::string& asideKeyName() const { return aside_.keyName; }

    // The key of the main module, read once and then kept. Without a stored key: with `create` 32 fresh
    // random bytes are stored and used, without it StateError "Draft key unavailable". A stored entry that
    // is no 32-byte base64 key is FormatError, or replaced by a fresh key with `create` while nothing is
    // sealed in the module. Failures of the credential store pass on. Runs in turn with saves and loads,
    // so a key is never made twice.
    QCoro::Task<SecureBytes> key(bool create = false);

    // Serialises `drafts` at the call and writes them after every earlier save, to the main module unless
    // it holds drafts that do not open, else aside; an empty map is stored as {} without touching the key.
    // The future fails with this save's error. With `journal` the map is also in the journal when this
    // returns, where it can be (the main module's key is known and drafts go there); journaled() says
    // whether it was.
    QFuture<void> save(const boost::json::object& drafts, bool journal = false);
    // The last journaled save's map is in the journal.
    bool journaled() const { return journaled_; }
    // Reads (or makes) the main module's key in turn, so that the first journaled save does not find it
    // unknown; nothing without a journal or where drafts do not go to the main module. Never fails.
    void prepareJournal();

    // The stored drafts of both modules (those aside win); an empty object when none are stored (the key
    // is then not read). Drafts that do not open are named in `unopened` and left alone; a failure of the
    // credential store itself is thrown.
    QCoro::Task<Loaded> load();

    // Empties both modules, opened or not, and removes the journal: the account is going.
    QFuture<void> erase();
    // Removes both keys from the credential store, after every earlier operation: the account is gone
    // from this device. Nothing sealed can be opened afterwards.
    QFuture<void> forgetKeys();

private:
    // One sealed module and its key entry.
    struct Store {
        const char* module;
        std::string keyName;
        std::optional<SecureBytes> cachedKey;
    };
    enum class Target { Unknown, Main, Aside, None };
    struct Opened {
        boost::json::object drafts;
        // Set when sealed drafts are stored that did not open.
        std::optional<std::string> failure;
    };

    static QCoro::Task<void> write(std::shared_ptr<LocalDrafts> self, SecureBytes plaintext,
                                   std::uint64_t covers);
    static QCoro::Task<void> clear(std::shared_ptr<LocalDrafts> self);
    static QCoro::Task<void> removeKeys(std::shared_ptr<LocalDrafts> self);
    static QCoro::Task<Loaded> read(std::shared_ptr<LocalDrafts> self, bool withJournal);
    // The journal's drafts, when there is a journal and it opens under the main module's key.
    static QCoro::Task<std::optional<boost::json::object>> openJournal(std::shared_ptr<LocalDrafts> self);
    static QCoro::Task<void> prepareKey(std::shared_ptr<LocalDrafts> self);
    // Seals `plaintext` into the journal now; false when it could not.
    bool writeJournal(const SecureBytes& plaintext);
    static QCoro::Task<Opened> open(std::shared_ptr<LocalDrafts> self, Store* store);
    static QCoro::Task<void> settle(QCoro::Task<void> task, std::shared_ptr<QPromise<void>> promise);
    static QCoro::Task<SecureBytes> keyInTurn(std::shared_ptr<LocalDrafts> self, Store* store, bool create);
    QFuture<void> queued(std::function<QCoro::Task<void>()> operation);
    QCoro::Task<std::optional<std::string>> readEntry(const std::string& name);

    std::shared_ptr<ReliableClient> client_;
    std::string identity_;
    std::shared_ptr<platform::CredentialStore> store_;
    Store main_;
    Store aside_;
    // Where saves go, decided by the first load or save.
    Target target_ = Target::Unknown;
    std::optional<std::string> targetFailure_;
    // A load handed back drafts kept aside: the next save to the main module holds them, so the aside
    // module is emptied after it.
    bool foldAside_ = false;
    DraftJournal journal_;
    // Journal writes so far; a save that lands after being called at `journalWrites_` == n covers them all.
    std::uint64_t journalWrites_ = 0;
    // A journal may be on disk that no landed save covers yet.
    bool journalLeft_ = false;
    bool journaled_ = false;
    async::SerialQueue queue_;
};

}  // namespace tavik
