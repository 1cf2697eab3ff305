#include "tavik_messenger/storage/local_drafts.h"

#include <QPromise>

#include <exception>
#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "message_pipeline/crypto/random.h"
#include "message_pipeline/crypto/sha256.h"

namespace tavik {
namespace {

void wipe(std::string& text) {
    secureWipe(text.data(), text.size());
    text.clear();
}

// The journal is sealed under the main module's key with associated data of its own, so that neither a
// module nor another account's journal can be passed off as it.
std::string journalData(const std::string& identity) {
    return identity + "\njournal";
}

// The stored form of sealed drafts: the sealed text with its tag, and the nonce, each in base64.
boost::json::object sealed(const SecureBytes& key, const SecureBytes& plaintext, const std::string& data) {
    const Bytes nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
    const Bytes body = crypto::aesGcmSeal(key.view(), nonce, plaintext.view(), asBytes(data));
    boost::json::object state;
    state["body"] = base64::encode(body);
    state["nonce"] = base64::encode(nonce);
    return state;
}

// The drafts of a stored form; an Error when it does not open under `key` and `data` or holds no object.
boost::json::object opened(const SecureBytes& key, const boost::json::object& state, const std::string& data) {
    const Bytes body = base64::decode(json::requireString(state, "body"));
    const Bytes nonce = base64::decode(json::requireString(state, "nonce"));
    const SecureBytes plaintext = crypto::aesGcmOpen(key.view(), nonce, body, asBytes(data));
    return json::parseObject(plaintext.asStringView());
}

// The stored entry as a key, or none when it is not the base64 text of 32 bytes.
std::optional<SecureBytes> importKey(const std::string& entry) {
    std::optional<Bytes> raw = base64::tryDecode(entry);
    if (!raw) return std::nullopt;
    SecureBytes key = SecureBytes::adopt(*raw);
    if (key.size() != crypto::kAesGcmKeySize) return std::nullopt;
    return key;
}

}  // namespace

std::shared_ptr<LocalDrafts> LocalDrafts::create(std::shared_ptr<ReliableClient> client,
                                                 std::string serverIdentity,
                                                 std::shared_ptr<platform::CredentialStore> store,
                                                 QString journalFile) {
    return std::make_shared<LocalDrafts>(Private(), std::move(client), std::move(serverIdentity),
                                         std::move(store), std::move(journalFile));
}

LocalDrafts::LocalDrafts(Private, std::shared_ptr<ReliableClient> client, std::string serverIdentity,
                         std::shared_ptr<platform::CredentialStore> store, QString journalFile)
    : client_(std::move(client)), store_(std::move(store)), journal_(std::move(journalFile)) {
    identity_ = std::move(serverIdentity) + "\n" + client_->userId();
    const std::string digest = hex::encode(crypto::sha256(asBytes(identity_)));
    main_ = Store{kModule, std::string(kKeyPrefix) + digest, std::nullopt};
    aside_ = Store{kAsideModule, std::string(kAsideKeyPrefix) + digest, std::nullopt};
}

QCoro::Task<std::optional<std::string>> LocalDrafts::readEntry(const std::string& name) {
    if (!store_) throw StateError("No credential store");
    return store_->read(name);
}

QCoro::Task<SecureBytes> LocalDrafts::key(bool create) {
    std::function<QCoro::Task<SecureBytes>()> operation = [self = shared_from_this(), create] {
        return keyInTurn(self, &self->main_, create);
    };
    return queue_.run<SecureBytes>(std::move(operation));
}

QCoro::Task<SecureBytes> LocalDrafts::keyInTurn(std::shared_ptr<LocalDrafts> self, Store* store,
                                                bool create) {
    if (store->cachedKey) {
        SecureBytes cached = *store->cachedKey;
        co_return cached;
    }
    std::optional<SecureBytes> key;
    auto reading = self->readEntry(store->keyName);
    std::optional<std::string> entry = co_await std::move(reading);
    if (entry) {
        key = importKey(*entry);
        wipe(*entry);
        if (!key && !create) throw FormatError("Draft key malformed");
        // A malformed entry is replaced only when nothing stored was sealed under it.
        if (!key && !self->client_->moduleSnapshot(store->module).empty())
            throw FormatError("Draft key malformed");
    }
    if (!key) {
        if (!create) throw StateError("Draft key unavailable");
        if (!self->store_) throw StateError("No credential store");
        Bytes fresh = crypto::randomBytes(crypto::kAesGcmKeySize);
        key = SecureBytes::adopt(fresh);
        std::string text = base64::encode(key->view());
        auto writing = self->store_->write(store->keyName, text);
        wipe(text);
        co_await std::move(writing);
    }
    store->cachedKey = key;
    SecureBytes result = *key;
    co_return result;
}

QFuture<void> LocalDrafts::queued(std::function<QCoro::Task<void>()> operation) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    auto running = queue_.run<void>(std::move(operation));
    // Runs on by itself; the outcome reaches the caller through the future.
    (void)settle(std::move(running), std::move(promise));
    return future;
}

QFuture<void> LocalDrafts::save(const boost::json::object& drafts, bool journal) {
    // Serialised now: what is stored is the map as it was at the call.
    std::string text = drafts.empty() ? std::string() : json::compact(drafts);
    SecureBytes plaintext(asBytes(text));
    wipe(text);
    if (journal) journaled_ = writeJournal(plaintext);
    return queued([self = shared_from_this(), plaintext, covers = journalWrites_] {
        return write(self, plaintext, covers);
    });
}

void LocalDrafts::prepareJournal() {
    if (!journal_.active() || !store_) return;
    (void)queued([self = shared_from_this()]() -> QCoro::Task<void> {
        return prepareKey(self);
    });
}

QCoro::Task<void> LocalDrafts::prepareKey(std::shared_ptr<LocalDrafts> self) {
    if (self->target_ != Target::Main || self->main_.cachedKey) co_return;
    try {
        auto getting = keyInTurn(self, &self->main_, true);
        co_await std::move(getting);
    } catch (const std::exception&) {
        // The first save will meet the same failure and show it.
    }
}

bool LocalDrafts::writeJournal(const SecureBytes& plaintext) {
    bool written = false;
    if (journal_.active() && target_ == Target::Main) {
        if (plaintext.empty()) {
            // Nothing to seal: an empty journal object stands for "no drafts".
            written = journal_.write("{}");
        } else if (main_.cachedKey) {
            written = journal_.write(json::compact(sealed(*main_.cachedKey, plaintext, journalData(identity_))));
        }
    }
    if (written) {
        ++journalWrites_;
        journalLeft_ = true;
    } else if (journalLeft_ && journal_.remove()) {
        // An older journal would be taken for newer than this save.
        journalLeft_ = false;
    }
    return written;
}

QFuture<void> LocalDrafts::erase() {
    return queued([self = shared_from_this()] { return clear(self); });
}

QFuture<void> LocalDrafts::forgetKeys() {
    return queued([self = shared_from_this()] { return removeKeys(self); });
}

QCoro::Task<void> LocalDrafts::removeKeys(std::shared_ptr<LocalDrafts> self) {
    self->main_.cachedKey.reset();
    self->aside_.cachedKey.reset();
    if (!self->store_) co_return;
    auto main = self->store_->remove(self->main_.keyName);
    co_await std::move(main);
    auto aside = self->store_->remove(self->aside_.keyName);
    co_await std::move(aside);
}

QCoro::Task<void> LocalDrafts::settle(QCoro::Task<void> task, std::shared_ptr<QPromise<void>> promise) {
    try {
        co_await std::move(task);
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

QCoro::Task<void> LocalDrafts::clear(std::shared_ptr<LocalDrafts> self) {
    auto main = self->client_->saveModuleState(kModule, {});
    co_await std::move(main);
    if (!self->client_->moduleSnapshot(kAsideModule).empty()) {
        auto aside = self->client_->saveModuleState(kAsideModule, {});
        co_await std::move(aside);
    }
    self->target_ = Target::Main;
    self->targetFailure_.reset();
    self->foldAside_ = false;
    self->journal_.remove();
    self->journalLeft_ = false;
}

QCoro::Task<void> LocalDrafts::write(std::shared_ptr<LocalDrafts> self, SecureBytes plaintext,
                                     std::uint64_t covers) {
    if (self->target_ == Target::Unknown) {
        // A save before any load: find out first whether the stored drafts open. A journal is left alone:
        // nothing journaled since, so this save does not cover it.
        auto reading = read(self, false);
        co_await std::move(reading);
        // Nothing was handed to the caller, so nothing aside may be folded away.
        self->foldAside_ = false;
    }
    if (self->target_ == Target::None) throw StateError(self->targetFailure_.value_or("Drafts unavailable"));
    Store* store = self->target_ == Target::Main ? &self->main_ : &self->aside_;
    if (plaintext.empty()) {
        auto clearing = self->client_->saveModuleState(store->module, {});
        co_await std::move(clearing);
    } else {
        auto getting = keyInTurn(self, store, true);
        const SecureBytes key = co_await std::move(getting);
        auto saving = self->client_->saveModuleState(store->module, sealed(key, plaintext, self->identity_));
        co_await std::move(saving);
    }
    if (self->foldAside_ && store == &self->main_) {
        auto folding = self->client_->saveModuleState(kAsideModule, {});
        co_await std::move(folding);
        self->foldAside_ = false;
    }
    // Everything journaled before this save's call is in the account file now.
    if (self->journalLeft_ && self->journalWrites_ == covers && self->journal_.remove())
        self->journalLeft_ = false;
}

QCoro::Task<LocalDrafts::Loaded> LocalDrafts::load() {
    std::function<QCoro::Task<Loaded>()> operation = [self = shared_from_this()] { return read(self, true); };
    return queue_.run<Loaded>(std::move(operation));
}

QCoro::Task<LocalDrafts::Opened> LocalDrafts::open(std::shared_ptr<LocalDrafts> self, Store* store) {
    boost::json::object state;
    try {
        state = self->client_->moduleSnapshot(store->module);
    } catch (const TypeError&) {
        co_return Opened{{}, std::string("Drafts damaged")};
    }
    if (state.empty()) co_return Opened{};

    std::optional<SecureBytes> key = store->cachedKey;
    if (!key) {
        // A failure of the store itself passes on: the drafts may well open next time.
        auto reading = self->readEntry(store->keyName);
        std::optional<std::string> entry = co_await std::move(reading);
        if (!entry) co_return Opened{{}, std::string("Draft key unavailable")};
        key = importKey(*entry);
        wipe(*entry);
        if (!key) co_return Opened{{}, std::string("Draft key malformed")};
    }
    boost::json::object drafts;
    try {
        drafts = opened(*key, state, self->identity_);
    } catch (const Error&) {
        co_return Opened{{}, std::string("Drafts do not open")};
    }
    store->cachedKey = std::move(key);
    co_return Opened{std::move(drafts), std::nullopt};
}

QCoro::Task<std::optional<boost::json::object>> LocalDrafts::openJournal(std::shared_ptr<LocalDrafts> self) {
    std::optional<std::string> text = self->journal_.read();
    if (!text) co_return std::nullopt;
    boost::json::object state;
    try {
        state = json::parseObject(*text);
    } catch (const Error&) {
        co_return std::nullopt;
    }
    if (state.empty()) co_return boost::json::object();
    // Sealed under the main key: read it if no module needed it yet. A failure of the store passes on.
    std::optional<SecureBytes> key = self->main_.cachedKey;
    if (!key) {
        auto reading = self->readEntry(self->main_.keyName);
        std::optional<std::string> entry = co_await std::move(reading);
        if (!entry) co_return std::nullopt;
        key = importKey(*entry);
        wipe(*entry);
        if (!key) co_return std::nullopt;
    }
    try {
        boost::json::object drafts = opened(*key, state, journalData(self->identity_));
        self->main_.cachedKey = std::move(key);
        co_return drafts;
    } catch (const Error&) {
        co_return std::nullopt;
    }
}

QCoro::Task<LocalDrafts::Loaded> LocalDrafts::read(std::shared_ptr<LocalDrafts> self, bool withJournal) {
    auto openingMain = open(self, &self->main_);
    Opened main = co_await std::move(openingMain);
    auto openingAside = open(self, &self->aside_);
    Opened aside = co_await std::move(openingAside);

    Loaded loaded;
    loaded.drafts = std::move(main.drafts);
    // Written while the main drafts did not open, so newer than theirs.
    for (auto& [key, value] : aside.drafts) loaded.drafts[key] = std::move(value);
    loaded.unopened = main.failure ? main.failure : aside.failure;
    if (!main.failure) {
        self->target_ = Target::Main;
        self->foldAside_ = !aside.drafts.empty();
    } else if (!aside.failure) {
        self->target_ = Target::Aside;
        self->foldAside_ = false;
    } else {
        self->target_ = Target::None;
        self->foldAside_ = false;
    }
    self->targetFailure_ = loaded.unopened;
    loaded.saving = self->target_ != Target::None;
    if (withJournal && self->target_ == Target::Main) {
        // The program ended before its last journaled save reached the account file: the journal holds the
        // newest drafts. One that does not open is no journal of ours. Beside drafts kept aside it is
        // dropped: it may be older than they are (a run whose main drafts did not open journals nothing).
        std::optional<boost::json::object> journaled;
        if (aside.drafts.empty()) {
            auto opening = openJournal(self);
            journaled = co_await std::move(opening);
        }
        if (journaled) {
            loaded.drafts = std::move(*journaled);
            self->journalLeft_ = true;
        } else {
            self->journal_.remove();
        }
    }
    co_return loaded;
}

}  // namespace tavik
