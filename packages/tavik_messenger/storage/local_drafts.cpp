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
                                                 std::shared_ptr<platform::CredentialStore> store) {
    return std::make_shared<LocalDrafts>(Private(), std::move(client), std::move(serverIdentity),
                                         std::move(store));
}

LocalDrafts::LocalDrafts(Private, std::shared_ptr<ReliableClient> client, std::string serverIdentity,
                         std::shared_ptr<platform::CredentialStore> store)
    : client_(std::move(client)), store_(std::move(store)) {
    identity_ = std::move(serverIdentity) + "\n" + client_->userId();
    keyName_ = std::string(kKeyPrefix) + hex::encode(crypto::sha256(asBytes(identity_)));
}

QCoro::Task<std::optional<std::string>> LocalDrafts::readEntry() {
    if (!store_) throw StateError("No credential store");
    return store_->read(keyName_);
}

QCoro::Task<SecureBytes> LocalDrafts::key(bool create) {
    std::function<QCoro::Task<SecureBytes>()> operation = [self = shared_from_this(), create] {
        return keyInTurn(self, create);
    };
    return queue_.run<SecureBytes>(std::move(operation));
}

QCoro::Task<SecureBytes> LocalDrafts::keyInTurn(std::shared_ptr<LocalDrafts> self, bool create) {
    if (self->cachedKey_) {
        SecureBytes cached = *self->cachedKey_;
        co_return cached;
    }
    std::optional<SecureBytes> key;
    if (!self->renewKey_) {
        auto reading = self->readEntry();
        std::optional<std::string> entry = co_await std::move(reading);
        if (entry) {
            key = importKey(*entry);
            wipe(*entry);
            if (!key && !create) throw FormatError("Draft key malformed");
        }
    }
    if (!key) {
        if (!create) throw StateError("Draft key unavailable");
        if (!self->store_) throw StateError("No credential store");
        Bytes fresh = crypto::randomBytes(crypto::kAesGcmKeySize);
        key = SecureBytes::adopt(fresh);
        std::string text = base64::encode(key->view());
        auto writing = self->store_->write(self->keyName_, text);
        wipe(text);
        co_await std::move(writing);
        self->renewKey_ = false;
    }
    self->cachedKey_ = key;
    SecureBytes result = *key;
    co_return result;
}

QFuture<void> LocalDrafts::save(const boost::json::object& drafts) {
    // Serialised now: what is stored is the map as it was at the call.
    std::string text = drafts.empty() ? std::string() : json::compact(drafts);
    SecureBytes plaintext(asBytes(text));
    wipe(text);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this(), plaintext] {
        return write(self, plaintext);
    };
    auto queued = queue_.run<void>(std::move(operation));
    // Runs on by itself; the outcome reaches the caller through the future.
    (void)settle(std::move(queued), std::move(promise));
    return future;
}

QCoro::Task<void> LocalDrafts::settle(QCoro::Task<void> task, std::shared_ptr<QPromise<void>> promise) {
    try {
        co_await std::move(task);
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

QCoro::Task<void> LocalDrafts::write(std::shared_ptr<LocalDrafts> self, SecureBytes plaintext) {
    if (plaintext.empty()) {
        auto clearing = self->client_->saveModuleState(kModule, {});
        co_await std::move(clearing);
        co_return;
    }
    const Bytes nonce = crypto::randomBytes(crypto::kAesGcmNonceSize);
    auto getting = keyInTurn(self, true);
    const SecureBytes key = co_await std::move(getting);
    const Bytes sealed = crypto::aesGcmSeal(key.view(), nonce, plaintext.view(), asBytes(self->identity_));
    boost::json::object state;
    state["body"] = base64::encode(sealed);
    state["nonce"] = base64::encode(nonce);
    auto saving = self->client_->saveModuleState(kModule, std::move(state));
    co_await std::move(saving);
}

QCoro::Task<LocalDrafts::Loaded> LocalDrafts::load() {
    std::function<QCoro::Task<Loaded>()> operation = [self = shared_from_this()] { return read(self); };
    return queue_.run<Loaded>(std::move(operation));
}

LocalDrafts::Loaded LocalDrafts::dropStored() {
    cachedKey_.reset();
    renewKey_ = true;
    return Loaded{{}, true};
}

QCoro::Task<LocalDrafts::Loaded> LocalDrafts::read(std::shared_ptr<LocalDrafts> self) {
    boost::json::object state;
    try {
        state = self->client_->moduleSnapshot(kModule);
    } catch (const TypeError&) {
        co_return self->dropStored();
    }
    if (state.empty()) co_return Loaded{};

    std::optional<SecureBytes> key = self->cachedKey_;
    if (!key) {
        // A failure of the store itself passes on: the drafts are kept for the next start.
        auto reading = self->readEntry();
        std::optional<std::string> entry = co_await std::move(reading);
        if (entry) {
            key = importKey(*entry);
            wipe(*entry);
        }
    }
    if (!key) co_return self->dropStored();

    boost::json::object drafts;
    try {
        const Bytes body = base64::decode(json::requireString(state, "body"));
        const Bytes nonce = base64::decode(json::requireString(state, "nonce"));
        const SecureBytes plaintext = crypto::aesGcmOpen(key->view(), nonce, body, asBytes(self->identity_));
        drafts = json::parseObject(plaintext.asStringView());
    } catch (const Error&) {
        co_return self->dropStored();
    }
    self->cachedKey_ = std::move(key);
    Loaded loaded;
    loaded.drafts = std::move(drafts);
    co_return loaded;
}

}  // namespace tavik
