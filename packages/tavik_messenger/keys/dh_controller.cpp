/*
 * Keeps the account's DH key and the pinned keys of its peers, and uses them to build sending
 * pipelines and to decode messages, files and call signals. Lasting changes take one path: copy
 * state_, change the copy and hand it to save, which stores it and drops cached decodes. The
 * opened key sits in identity_ and must be set by create, unlock, restore or rotate before
 * anything can be sealed; older keys sit in historyIdentities_. Inside a chat modeFor picks cloud,
 * DH or OTP; outside one the pins and the stored history decide.
 */
#include "tavik_messenger/keys/dh_controller.h"

#include <qcoro/qcorofuture.h>
#include <QPromise>
#include <QUrl>
#include <boost/json/array.hpp>

#include <algorithm>
#include <regex>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/directory/directory_state.h"
#include "tavik_messenger/incoming/incoming_processing.h"
#include "tavik_messenger/keys/call_signal.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"

namespace bj = boost::json;

namespace tavik {

namespace {

constexpr std::string_view kDhId = DhTransform::kId;

// Wipes a password held in a coroutine frame when the operation ends, failures included.
struct WipeText {
    // A reference to the coroutine's own by-value parameter. Locals are destroyed before the
    // parameter copies of the frame, so the string still exists when the guard runs; the guard
    // must not outlive that frame.
    std::string& text;
    ~WipeText() { secureWipe(text.data(), text.size()); }
};

// Kept by key: a decode is cached and its failure may be shown again after a change of language.
DhError dhError(std::string_view key, std::string action) {
    return DhError(l10n::LocalizedText::ofKey(std::string(key)), std::move(action));
}

// The action tag travels with the error next to its text key. "keys" is the usual one here;
// decoding also uses "verify" for a peer key that does not fit and "history" for an old key that
// is not opened.
DhError keysError(std::string_view key) {
    return dhError(key, "keys");
}

// Writes the object as compact JSON and parses that text again, so the state held in memory is
// what a round trip through text gives and shares nothing with the argument.
bj::object deepCopy(const bj::object& object) {
    return json::parseObject(json::compact(object));
}

// Looks at the transform ids alone and opens nothing. Content of an unexpected shape counts as not
// sealed instead of throwing, so one odd entry does not end a scan of the whole history.
bool carriesDh(const bj::object& item) {
    const bj::value* content = item.if_contains("content");
    if (!content || !content->is_object()) return false;
    const bj::value* transforms = content->get_object().if_contains("transforms");
    if (!transforms || !transforms->is_array()) return false;
    return std::any_of(transforms->get_array().begin(), transforms->get_array().end(),
                       [](const bj::value& d) {
                           if (!d.is_object()) return false;
                           const bj::value* id = d.get_object().if_contains("id");
                           return id && id->is_string() && id->get_string() == kDhId;
                       });
}

// Sets no transform, neither offered nor required. It serves cloud chats, and peers outside a chat
// for whom requiresDhFor is false.
MessagePipeline plainPipeline(std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors) {
    MessagePipeline::Options options;
    options.preprocessors = std::move(preprocessors);
    return MessagePipeline(std::move(options));
}

}  // namespace

// The instance must be owned by a shared_ptr: the coroutines call shared_from_this, which throws
// std::bad_weak_ptr on an object without such an owner.
std::shared_ptr<DhController> DhController::create(std::shared_ptr<ReliableClient> client,
                                                   std::shared_ptr<ApiTransport> transport) {
    return std::make_shared<DhController>(Private(), std::move(client), std::move(transport));
}

std::shared_ptr<DhController> DhController::create(std::shared_ptr<ReliableClient> client,
                                                   std::shared_ptr<MessageTransport> transport,
                                                   std::string origin) {
    return std::make_shared<DhController>(Private(), std::move(client), std::move(transport),
                                          std::move(origin));
}

// Sets api_, so the four key calls go through the typed methods of ApiTransport. The other
// constructor leaves it unset and those calls then build their requests by hand. In both, otp_ is
// made from the member client_, as the parameter has been moved from by then; client_ must
// therefore be declared before otp_.
DhController::DhController(Private, std::shared_ptr<ReliableClient> client,
                           std::shared_ptr<ApiTransport> transport)
    : client_(std::move(client)),
      transport_(transport),
      api_(transport),
      server_(transport->identityOrigin()),
      otp_(OtpController::create(client_, transport)) {
    readState();
}

DhController::DhController(Private, std::shared_ptr<ReliableClient> client,
                           std::shared_ptr<MessageTransport> transport, std::string origin)
    : client_(std::move(client)),
      transport_(transport),
      server_(server_identity::serverIdentity(origin)),
      otp_(OtpController::create(client_, transport, origin)) {
    readState();
}

// An account without stored state starts with version 1 and no peers, in memory alone; nothing is
// written until the first save. State of another version or without a "peers" object throws, and
// with it the constructor, so it is not overwritten by a later save.
void DhController::readState() {
    bj::object module = client_->moduleSnapshot(kModuleName);
    if (module.empty()) {
        module["version"] = 1;
        module["peers"] = bj::object();
    }
    const bj::value* version = module.if_contains("version");
    const bj::value* peers = module.if_contains("peers");
    const bool versionOne = version && json::isInteger(*version) && version->to_number<std::int64_t>() == 1;
    if (!versionOne || !peers || !peers->is_object()) throw StateError("Invalid DH state");
    state_ = std::move(module);
}

DhController::~DhController() = default;

// ---- server calls ----

QCoro::Task<bj::object> DhController::callPublicKey(std::string userId) {
    // Keeps the controller alive until the coroutine ends, as the owner may drop it while a
    // request is suspended. The other member coroutines do the same.
    const auto self = shared_from_this();
    if (api_) {
        auto asking = api_->publicKey(std::move(userId));
        co_return co_await std::move(asking);
    }
    // Encoded so that reserved characters stay part of the id and do not split the query: "a&b" is
    // sent as "a%26b".
    const QByteArray encoded = QByteArray::fromStdString(userId).toPercentEncoding();
    auto requesting = transport_->request("GET", "/api/v1/keys?user_id=" + encoded.toStdString());
    co_return co_await std::move(requesting);
}

QCoro::Task<void> DhController::callPublishKey(std::string publicKey) {
    const auto self = shared_from_this();
    if (api_) {
        auto publishing = api_->publishKey(std::move(publicKey));
        co_await std::move(publishing);
        co_return;
    }
    bj::object body;
    body["public_key"] = publicKey;
    auto requesting = transport_->request("POST", "/api/v1/keys", bj::value(std::move(body)));
    co_await std::move(requesting);
}

QCoro::Task<bj::object> DhController::callRotateKey(std::string previousKey, std::string publicKey,
                                                    std::string password) {
    const auto self = shared_from_this();
    WipeText wipe{password};
    if (api_) {
        // The password is not moved, unlike the two keys, because the guard above has to find its
        // text still in this frame when the call ends.
        auto rotating = api_->rotateKey(std::move(previousKey), std::move(publicKey), password);
        co_return co_await std::move(rotating);
    }
    bj::object body;
    body["previous_key"] = previousKey;
    body["public_key"] = publicKey;
    body["password"] = password;
    auto requesting = transport_->request("POST", "/api/v1/keys/rotate", bj::value(std::move(body)));
    co_return co_await std::move(requesting);
}

QCoro::Task<bj::object> DhController::callCancelRotation(std::string previousKey, std::string publicKey) {
    const auto self = shared_from_this();
    if (api_) {
        auto cancelling = api_->cancelKeyRotation(std::move(previousKey), std::move(publicKey));
        co_return co_await std::move(cancelling);
    }
    bj::object body;
    body["previous_key"] = previousKey;
    body["public_key"] = publicKey;
    auto requesting = transport_->request("POST", "/api/v1/keys/rotation/cancel", bj::value(std::move(body)));
    co_return co_await std::move(requesting);
}

// ---- state and identity ----

QCoro::Task<void> DhController::save(bj::object next) {
    // The argument replaces the whole module state, so a caller starts from a copy of state_ and
    // keeps the fields it does not mean to change.
    const auto self = shared_from_this();
    auto saving = client_->saveModuleState(kModuleName, next);
    co_await std::move(saving);
    // Reached only after the client has stored the state. If storing throws, state_, the revision
    // and the cache stay as they were, and memory does not run ahead of the store.
    state_ = deepCopy(next);
    ++revision_;
    // Cached decodes depend on the pins and the own key held in this state, failures included, so
    // none of them may survive a change of it.
    decodeCache_.clear();
}

// The counterpart of save for changes to the opened keys, which are not part of the stored state.
// Without it a message that failed while its key was locked would keep showing the cached failure
// after the key is opened.
void DhController::identitiesChanged() {
    ++revision_;
    decodeCache_.clear();
}

// Gives the key only after the answer has passed every check below, so callers can compare it or
// pin it without checking its form again. An empty result means that the user has no published
// key.
QCoro::Task<std::optional<std::string>> DhController::fetchKey(std::string userId) {
    const auto self = shared_from_this();
    bj::object answer;
    try {
        auto asking = callPublicKey(userId);
        answer = co_await std::move(asking);
    } catch (const ApiException& error) {
        // Only 404 reads as "no key". Other failures are passed on, because taking an outage for a
        // missing key would let create go ahead for an account that already has one.
        if (error.status() == 404) co_return std::nullopt;
        throw;
    }
    const bj::value* keyValue = answer.if_contains("public_key");
    if (!keyValue || !keyValue->is_string()) throw TypeError("public_key must be a string");
    std::string key(keyValue->get_string());
    const bj::value* id = answer.if_contains("_id");
    // The answer must be about the user asked for, and its fingerprint must equal the one computed
    // here from the key text; a key that belongs to another answer fails one of the two.
    if (!id || !id->is_string() || id->get_string() != userId) throw StateError("Key response mismatch");
    const std::string fingerprint = dh_helpers::publicFingerprint(key);  // format error for a bad key text
    const bj::value* given = answer.if_contains("fingerprint");
    if (!given || !given->is_string() || given->get_string() != fingerprint)
        throw StateError("Key response mismatch");
    auto validating = dh_helpers::validateDhPublicKey(key);
    co_await std::move(validating);
    co_return key;
}

// A published key makes DH required on this device even when it holds no vault. The flag is saved
// once, the condition below skips further saves, and no method here clears it.
QCoro::Task<void> DhController::initialize() {
    const auto self = shared_from_this();
    auto fetching = fetchKey(client_->userId());
    const std::optional<std::string> key = co_await std::move(fetching);
    const bj::value* required = state_.if_contains("require_dh");
    if (key && !(required && required->is_bool() && required->get_bool())) {
        bj::object next = state_;
        next["require_dh"] = true;
        auto saving = save(std::move(next));
        co_await std::move(saving);
    }
}

// Read from the sealed vault and not from identity_, so the answer is the same while the key is
// locked. Without a vault or a key text in it the result is empty.
std::optional<std::string> DhController::ownPublic() const {
    const bj::value* vault = state_.if_contains("vault");
    if (!vault || !vault->is_object()) return std::nullopt;
    const bj::value* key = vault->get_object().if_contains("public_key");
    if (!key || !key->is_string()) return std::nullopt;
    return std::string(key->get_string());
}

bool DhController::hasVault() const {
    return state_.contains("vault");
}

// A vault is enough by itself; the stored flag covers a device that knows of a published key but
// has no vault. The rule is for the whole account, and cloud_peers can exempt single peers from it
// in requiresDhFor.
bool DhController::requiresDh() const {
    const bj::value* required = state_.if_contains("require_dh");
    return hasVault() || (required && required->is_bool() && required->get_bool());
}

bool DhController::rotationPending() const {
    return state_.contains("pending_rotation");
}

// Writes the vault in its stored, sealed form, so no password is asked for and the key may stay
// locked.
std::string DhController::backup() const {
    const DhKeyVault vault = DhKeyVault::fromJson(json::requireObject(state_, "vault"));
    return dh_backup::write(vault);
}

// Gives one vault for each key, with the latest archived keys first. A key's place comes from its
// first entry and its content from its last: the stored list A, B, A gives B, then the second A.
std::vector<bj::object> DhController::archivedVaults() const {
    std::vector<std::string> order;
    std::map<std::string, bj::object> byKey;
    const std::optional<std::string> own = ownPublic();
    if (const bj::value* list = state_.if_contains("archived_vaults"); list && list->is_array()) {
        for (const bj::value& item : list->get_array()) {
            if (!item.is_object()) continue;
            const std::string key = json::stringOf(item.get_object(), "public_key");
            // The current key can also be in the archive, for example after an old backup was
            // restored. The current vault serves it, so it is not offered as history.
            if (own && key == *own) continue;
            if (!byKey.contains(key)) order.push_back(key);
            byKey[key] = item.get_object();
        }
    }
    std::vector<bj::object> result;
    for (auto it = order.rbegin(); it != order.rend(); ++it) result.push_back(byKey[*it]);
    return result;
}

// Makes the first key of an account. It refuses when this device has a vault or the server already
// knows a key; an existing key is taken over with restore or replaced with rotate.
QCoro::Task<void> DhController::create(std::string password) {
    const auto self = shared_from_this();
    WipeText wipe{password};
    if (hasVault()) throw keysError("s143");
    auto checking = fetchKey(client_->userId());
    if (co_await std::move(checking)) throw keysError("s144");
    auto generating = DhIdentity::generate();
    const DhIdentity fresh = co_await std::move(generating);
    auto sealing = fresh.seal(password, server_, client_->userId());
    const DhKeyVault vault = co_await std::move(sealing);
    bj::object next = state_;
    next["vault"] = vault.toJson();
    // The vault is stored before the key is published, so the server does not learn of a key that
    // this device could lose. If publishing fails the vault stays, and a later unlock publishes
    // the same key again.
    auto saving = save(std::move(next));
    co_await std::move(saving);
    auto publishing = callPublishKey(fresh.publicHex());
    co_await std::move(publishing);
    identity_ = fresh;
    identitiesChanged();
}

// Opens the vault and publishes its key each time, which also completes a create whose publishing
// failed. identity_ is set last, so a wrong password or a failed request leaves the controller as
// locked as it was.
QCoro::Task<void> DhController::unlock(std::string password) {
    const auto self = shared_from_this();
    WipeText wipe{password};
    const bj::object vault = json::requireObject(state_, "vault");
    auto opening = DhIdentity::open(vault, password, server_, client_->userId());
    const DhIdentity opened = co_await std::move(opening);
    auto publishing = callPublishKey(opened.publicHex());
    co_await std::move(publishing);
    identity_ = opened;
    identitiesChanged();
}

// Takes over the key of a backup, which the password must open before anything is changed. While a
// rotation is pending it is refused, as the stored pending vault still waits for rotate or
// cancelRotation to settle it.
QCoro::Task<void> DhController::restore(std::string backupText, std::string password) {
    const auto self = shared_from_this();
    WipeText wipe{password};
    if (rotationPending()) throw keysError("dh_rotation_pending");
    if (!dh_backup::hasBackupShape(backupText)) throw keysError("s145");
    const DhKeyVault vault = dh_backup::read(backupText);
    auto opening = DhIdentity::open(vault, password, server_, client_->userId());
    const DhIdentity opened = co_await std::move(opening);
    auto fetching = fetchKey(client_->userId());
    const std::optional<std::string> published = co_await std::move(fetching);
    // With a key published, only a backup of that same key fits. With none published any backup
    // that opens is accepted, and its key is published below.
    if (published && *published != opened.publicHex()) throw keysError("s146");

    bj::object next = state_;
    bj::array archived;
    if (const bj::value* list = next.if_contains("archived_vaults"); list && list->is_array())
        archived = list->get_array();
    if (const bj::value* old = next.if_contains("vault"); old && old->is_object()) {
        // A vault with another key moves to the archive, so its messages can still be read through
        // unlockHistory. Restoring the key already in use adds no entry.
        if (json::stringOf(old->get_object(), "public_key") != opened.publicHex()) archived.push_back(*old);
    }
    next["vault"] = vault.toJson();
    next["archived_vaults"] = std::move(archived);
    next.erase("pending_rotation");
    auto saving = save(std::move(next));
    co_await std::move(saving);
    auto publishing = callPublishKey(opened.publicHex());
    co_await std::move(publishing);
    identity_ = opened;
    identitiesChanged();
}

bool DhController::outboxEmpty() const { return client_->document().outbox().empty(); }

// Replaces the account key in three steps: store the new vault as pending_rotation, tell the
// server, then make the vault current. If the second or third step fails the pending entry stays,
// and outgoing refuses DH sends until a repeated rotate or cancelRotation settles it.
QCoro::Task<void> DhController::rotate(std::string accountPassword, std::string keyPassword) {
    const auto self = shared_from_this();
    WipeText wipeAccount{accountPassword};
    WipeText wipeKey{keyPassword};
    // Queued entries hold finished content that may be sealed with the present key, so they have
    // to leave the outbox before that key is replaced.
    if (!outboxEmpty()) throw keysError("dh_rotation_outbox");

    std::optional<DhIdentity> fresh;
    if (!rotationPending()) {
        auto fetching = fetchKey(client_->userId());
        // The key to replace is the published one, not that of the local vault, so a rotation can
        // also start on a device that has no vault.
        const std::optional<std::string> previous = co_await std::move(fetching);
        if (!previous) throw keysError("dh_rotation_missing");
        auto generating = DhIdentity::generate();
        DhIdentity generated = co_await std::move(generating);
        auto sealing = generated.seal(keyPassword, server_, client_->userId());
        const DhKeyVault vault = co_await std::move(sealing);
        bj::object pending;
        pending["previous_key"] = *previous;
        pending["vault"] = vault.toJson();
        bj::object next = state_;
        next["pending_rotation"] = std::move(pending);
        // Stored before the server hears of it, so an interrupted rotation can be resumed or resolved.
        auto saving = save(std::move(next));
        co_await std::move(saving);
        fresh = generated;
    } else {
        // A pending rotation is resumed with the stored key and not with a new one, so the server
        // is offered the same pair again. keyPassword must be the password that sealed the pending
        // vault; it is not set anew here.
        const bj::object& pending = json::requireObject(state_, "pending_rotation");
        auto opening =
            DhIdentity::open(json::requireObject(pending, "vault"), keyPassword, server_, client_->userId());
        fresh = co_await std::move(opening);
    }

    // Both branches end with pending_rotation stored, so the request is built from the saved entry
    // whether the rotation is new or resumed.
    const bj::object pending = json::requireObject(state_, "pending_rotation");
    auto rotating =
        callRotateKey(json::requireString(pending, "previous_key"), fresh->publicHex(), accountPassword);
    co_await std::move(rotating);

    bj::object next = state_;
    bj::array archived;
    if (const bj::value* list = next.if_contains("archived_vaults"); list && list->is_array())
        archived = list->get_array();
    // The replaced vault is archived, not dropped: messages sealed under it need its key, which
    // unlockHistory takes from this list.
    if (const bj::value* old = next.if_contains("vault"); old && old->is_object()) archived.push_back(*old);
    next["vault"] = pending.at("vault");
    next["archived_vaults"] = std::move(archived);
    next.erase("pending_rotation");
    auto saving = save(std::move(next));
    co_await std::move(saving);
    identity_ = fresh;
}

// Lets the server settle a pending rotation, since its answer may have been lost after it had
// applied the new key. The result is the server's word for the outcome; with nothing pending it is
// "cancelled" and no request is made.
QCoro::Task<std::string> DhController::cancelRotation() {
    const auto self = shared_from_this();
    if (!rotationPending()) co_return "cancelled";
    const bj::object pending = json::requireObject(state_, "pending_rotation");
    const std::string previousKey = json::requireString(pending, "previous_key");
    const std::string pendingKey = json::requireString(json::requireObject(pending, "vault"), "public_key");
    auto cancelling = callCancelRotation(previousKey, pendingKey);
    const bj::object answer = co_await std::move(cancelling);

    const std::string resolution = json::stringOf(answer, "state");
    const std::string answeredKey = json::stringOf(answer, "public_key");
    // The key in the answer must fit the outcome. With A as the previous and B as the pending key,
    // "applied" has to name B and "cancelled" A; "superseded" is taken with whatever key it names.
    // Anything else throws and leaves the pending entry in place.
    const bool consistent = (resolution == "applied" && answeredKey == pendingKey) ||
                            (resolution == "cancelled" && answeredKey == previousKey) ||
                            resolution == "superseded";
    if (!consistent) throw StateError("Invalid rotation resolution");

    bj::object next = state_;
    bj::array archived;
    if (const bj::value* list = next.if_contains("archived_vaults"); list && list->is_array())
        archived = list->get_array();
    // If the server applied the rotation, the pending vault becomes current and the old one is
    // archived. In the other two cases the current vault stays and the pending one is archived, so
    // its key is not lost either.
    if (resolution == "applied") {
        if (const bj::value* old = next.if_contains("vault"); old && old->is_object())
            archived.push_back(*old);
        next["vault"] = pending.at("vault");
    } else {
        archived.push_back(pending.at("vault"));
    }
    next["archived_vaults"] = std::move(archived);
    next.erase("pending_rotation");
    auto saving = save(std::move(next));
    co_await std::move(saving);
    // identity_ still holds the replaced key, and the new one exists only sealed, as this method
    // takes no password. The user has to unlock again before sealing.
    if (resolution == "applied") identity_.reset();
    co_return resolution;
}

// Opens one archived vault so that messages sealed under that old key can be read. The key stays
// in memory only and is used for reading, not for sending; several old keys can be open side by
// side.
QCoro::Task<void> DhController::unlockHistory(std::string publicKey, std::string password) {
    const auto self = shared_from_this();
    WipeText wipe{password};
    std::optional<bj::object> found;
    for (const bj::object& vault : archivedVaults()) {
        if (json::stringOf(vault, "public_key") == publicKey) {
            found = vault;
            break;
        }
    }
    if (!found) throw StateError("No archived key vault");
    auto opening = DhIdentity::open(*found, password, server_, client_->userId());
    const DhIdentity opened = co_await std::move(opening);
    historyIdentities_.insert_or_assign(publicKey, opened);
    // Drops the cached "dh_old_history" failures, so that the affected messages are decoded again
    // with the key just opened.
    identitiesChanged();
}

// ---- peers and modes ----

std::optional<std::string> DhController::pinnedKey(const std::string& peer) const {
    const bj::object& peers = json::requireObject(state_, "peers");
    const bj::value* key = peers.if_contains(peer);
    if (!key) return std::nullopt;
    return json::asString(*key, "pinned key");
}

// A pinned key is what turns DH on for a peer. trust sets it and may replace it, and no method
// here removes it.
bool DhController::enabled(const std::string& peer) const {
    return pinnedKey(peer).has_value();
}

bool DhController::cloudAllowed(const std::string& peer) const {
    const bj::value* list = state_.if_contains("cloud_peers");
    if (!list || !list->is_array()) return false;
    return std::any_of(list->get_array().begin(), list->get_array().end(),
                       [&](const bj::value& id) { return id.is_string() && id.get_string() == peer; });
}

bool DhController::hasEncryptedHistory(const std::string& peer) const {
    // Answers, negative ones included, hold for one client revision. When it moves on, all are
    // dropped, as a new message may be the first sealed one of a peer.
    if (historyRevision_ != client_->revision()) {
        historyByPeer_.clear();
        historyRevision_ = client_->revision();
    }
    const auto known = historyByPeer_.find(peer);
    if (known != historyByPeer_.end()) return known->second;
    const bool found = scanEncryptedHistory(peer);
    historyByPeer_.emplace(peer, found);
    return found;
}

bool DhController::scanEncryptedHistory(const std::string& peer) const {
    // Read in place: a snapshot would copy every stored message.
    const ClientDocument& document = client_->document();
    const std::string& me = client_->userId();
    for (const ClientDocument::Entries* list : {&document.messages(), &document.outbox()}) {
        for (const FrozenJson& frozen : *list) {
            const bj::value& item = frozen.value();
            if (!item.is_object()) continue;
            const StoredMessage stored(item.get_object());
            // Messages of a chat are skipped because the mode in the chat's record governs them.
            // Only those sent directly between the two users count here.
            if (!stored.chatId().empty()) continue;
            const std::string_view sender = stored.senderId();
            const std::string_view recipient = stored.recipientId();
            const bool between = (sender == me && recipient == peer) || (sender == peer && recipient == me);
            if (between && carriesDh(stored.object())) return true;
        }
    }
    return false;
}

// Sealing is required by a pinned key, by sealed messages in the history or by the rule for the
// whole account. An entry in cloud_peers lifts the last one alone; the first two hold in spite of
// it.
bool DhController::requiresDhFor(const std::string& peer) const {
    return enabled(peer) || hasEncryptedHistory(peer) || (requiresDh() && !cloudAllowed(peer));
}

bool DhController::canUseCloud(const std::string& peer) const {
    // One letter or digit, then up to 127 more characters of the wider set, so an id has 1 to 128
    // characters and the empty one fails.
    static const std::regex pattern("^[a-zA-Z0-9][a-zA-Z0-9_.:-]{0,127}$");
    return std::regex_match(peer, pattern) && peer != client_->userId() && !enabled(peer) &&
           !hasEncryptedHistory(peer);
}

QCoro::Task<void> DhController::allowCloud(std::string peer) {
    const auto self = shared_from_this();
    // Brings the stored messages up to date before canUseCloud looks through them; a sealed
    // message not yet received would otherwise be missed and the peer wrongly allowed.
    auto syncing = client_->synchronize();
    co_await std::move(syncing);
    if (!canUseCloud(peer)) throw keysError("s142");
    bj::object next = state_;
    bj::array list;
    if (const bj::value* old = next.if_contains("cloud_peers"); old && old->is_array())
        list = old->get_array();
    // Keeps the list free of duplicates when the peer was allowed before.
    if (!cloudAllowed(peer)) list.push_back(bj::value(peer));
    next["cloud_peers"] = std::move(list);
    auto saving = save(std::move(next));
    co_await std::move(saving);
}

// Pins a key for a peer, after which plain messages outside a chat are refused in both directions.
// It needs an unlocked own key, and the given key must be the one the server publishes for the
// peer at this moment.
QCoro::Task<void> DhController::trust(std::string peer, std::string key) {
    const auto self = shared_from_this();
    if (!identity_ || peer.empty() || peer == client_->userId()) throw keysError("s147");
    auto validating = dh_helpers::validateDhPublicKey(key);
    co_await std::move(validating);
    auto fetching = fetchKey(peer);
    const std::optional<std::string> published = co_await std::move(fetching);
    if (!published || *published != key) throw keysError("s149");
    for (const FrozenJson& frozen : client_->document().outbox()) {
        const auto entry = StoredMessage::of(frozen);
        // Direct messages still queued for this peer were prepared under the earlier pin or
        // without one, so they must leave first. Entries that belong to a chat do not block the
        // change.
        if (entry && entry->recipientId() == peer && entry->chatId().empty()) {
            throw keysError("s150");
        }
    }

    bj::object next = state_;
    bj::object previous;
    if (const bj::value* old = next.if_contains("previous_peers"); old && old->is_object())
        previous = old->get_object();
    const std::optional<std::string> pinned = pinnedKey(peer);
    // A replaced pin is remembered, since decodeMessage accepts older messages only under the
    // current pin or one listed here. Going from A to B lists A, going back to A lists B as well,
    // and going to B again adds nothing because A is already there.
    if (pinned && *pinned != key) {
        bj::array list;
        if (const bj::value* old = previous.if_contains(peer); old && old->is_array())
            list = old->get_array();
        const bool listed = std::any_of(list.begin(), list.end(), [&](const bj::value& k) {
            return k.is_string() && k.get_string() == *pinned;
        });
        if (!listed) list.push_back(bj::value(*pinned));
        previous[peer] = std::move(list);
    }
    next["previous_peers"] = std::move(previous);
    bj::object peers = json::requireObject(state_, "peers");
    peers[peer] = key;
    next["peers"] = std::move(peers);
    // A pinned peer is taken off the cloud list, so the two settings cannot contradict each other.
    bj::array cloud;
    if (const bj::value* old = next.if_contains("cloud_peers"); old && old->is_array()) {
        for (const bj::value& id : old->get_array()) {
            if (!(id.is_string() && id.get_string() == peer)) cloud.push_back(id);
        }
    }
    next["cloud_peers"] = std::move(cloud);
    auto saving = save(std::move(next));
    co_await std::move(saving);
}

// The lookup in the client document is repeated only when the client revision changes. The
// reference points into chatRecordsState_, so it must not be kept across a suspension, during
// which another call may replace that state.
const bj::object& DhController::chatRecords() {
    static const bj::object kNone;
    if (chatRecordsRevision_ != client_->revision()) {
        const FrozenJson* state = client_->document().module(directory_state::kModuleName);
        chatRecordsState_ = state != nullptr ? std::optional<FrozenJson>(*state) : std::nullopt;
        chatRecords_ = nullptr;
        if (chatRecordsState_) {
            const bj::value* chats = chatRecordsState_->value().get_object().if_contains("chats");
            if (chats != nullptr && chats->is_object()) chatRecords_ = &chats->get_object();
        }
        chatRecordsRevision_ = client_->revision();
    }
    return chatRecords_ != nullptr ? *chatRecords_ : kNone;
}

// An empty result means the message belongs to no chat, and callers then go by pin and history. A
// chat without a record throws instead, so an unknown chat is not mistaken for that case.
std::optional<std::string> DhController::modeFor(const std::string& chatId, const std::string& peer) {
    if (chatId.empty()) return std::nullopt;
    const bj::value* found = chatRecords().if_contains(chatId);
    if (!found || !found->is_object()) throw keysError("s152");
    const bj::object& record = found->get_object();
    const std::string mode = json::stringOf(record, "mode");
    // A community has no single peer whose key could be pinned, so cloud is the one mode accepted
    // and the check of the two members below does not apply.
    if (directory_state::isCommunity(record)) {
        if (mode == "cloud") return mode;
        throw keysError("s151");
    }
    const std::string& me = client_->userId();
    const std::string creator = json::stringOf(record, "creator_id");
    const std::string other = json::stringOf(record, "peer_id");
    // The record must join exactly this user and this peer, whichever of them created the chat.
    // Otherwise the mode of one chat could be applied to a message exchanged with somebody else.
    const bool joins = (creator == me && other == peer) || (other == me && creator == peer);
    if (!joins) throw keysError("s152");
    if (mode == "cloud" || mode == "dh" || mode == "otp") return mode;
    throw keysError("s153");
}

// Without explicit arguments it takes the unlocked identity and the current pin, and throws when
// either is missing. decodeMessage passes both itself, because an old message may need a former
// key on either side.
DhTransform DhController::transform(const std::string& peer, const std::string& chatId,
                                    std::optional<std::string> peerKey,
                                    std::optional<DhIdentity> identity) const {
    if (!identity) {
        if (!identity_) throw StateError("DH identity locked");
        identity = identity_;
    }
    if (!peerKey) {
        peerKey = pinnedKey(peer);
        if (!peerKey) throw StateError("No pinned key");
    }
    return DhTransform(chatId, *identity, client_->userId(), peer, *peerKey);
}

// Chooses how a message to the peer is sent. Order matters: the chat mode decides first, then the
// pin, then the state of the own key, and the network is asked last, so that a send which cannot
// work fails without waiting.
QCoro::Task<MessagePipeline> DhController::outgoing(
    std::string peer, std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors, std::string chatId) {
    const auto self = shared_from_this();
    const std::optional<std::string> mode = modeFor(chatId, peer);
    if (mode == "otp") {
        try {
            co_return otp_->outgoing(chatId, std::move(preprocessors));
        } catch (...) {
            throw keysError("s154");
        }
    }
    if (mode == "cloud") co_return plainPipeline(std::move(preprocessors));

    const std::optional<std::string> pinned = pinnedKey(peer);
    if (!pinned) {
        // Without a pin a plain message may go out only outside a chat and only if nothing
        // requires DH. A chat in "dh" mode, or a peer for whom DH is required, ends in an error
        // and does not fall back to plain text.
        if (!mode && !requiresDhFor(peer)) co_return plainPipeline(std::move(preprocessors));
        throw keysError(mode ? "s155" : "s156");
    }
    if (!identity_) throw keysError("s157");
    if (rotationPending()) throw keysError("dh_rotation_pending");
    const std::optional<std::string> own = ownPublic();
    // Copied before the comparison below suspends. State may change during the wait, and the keys
    // that seal the message must be the ones that were compared.
    const DhIdentity identity = *identity_;

    // Without network the send goes on with the pinned keys; the checks run again on the next send.
    try {
        auto comparing = compareKeys(peer, own, *pinned);
        // Only a lost connection or a timeout is let through. A key that differs from the
        // published one throws an error of another type and stops the send.
        co_await std::move(comparing);
    } catch (const ConnectionError&) {
    } catch (const TimeoutError&) {
    }

    MessagePipeline::Options options;
    options.preprocessors = std::move(preprocessors);
    options.outgoingTransforms.push_back(
        std::make_shared<DhTransform>(transform(peer, chatId, *pinned, identity)));
    options.requiredOutgoingTransforms = {std::string(kDhId)};
    co_return MessagePipeline(std::move(options));
}

// Checks that the server still publishes the own and the pinned key, and remembers a pass for each
// peer so that a run of messages does not cost two requests apiece.
QCoro::Task<void> DhController::compareKeys(std::string peer, std::optional<std::string> own, std::string pinned) {
    std::shared_ptr<KeyComparison>& slot = keyComparisons_[peer];
    if (!slot) slot = std::make_shared<KeyComparison>();
    const std::shared_ptr<KeyComparison> comparison = slot;
    const auto now = keyComparisonClock_ ? keyComparisonClock_() : std::chrono::steady_clock::now();
    const bool sameKeys = comparison->own == own && comparison->pinned == pinned;
    // A pass is reused only for the same pair of keys and while younger than kKeyComparisonReuse;
    // at exactly that age it is checked again. A new pin or a rotated own key therefore asks the
    // server at once.
    if (comparison->passedAt && sameKeys && now - *comparison->passedAt < kKeyComparisonReuse) co_return;
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this(), peer, own, pinned] {
        return runKeyComparison(self, peer, own, pinned);
    };
    auto joining = comparison->running.run(std::move(operation));
    co_await std::move(joining);
}

QCoro::Task<void> DhController::runKeyComparison(std::shared_ptr<DhController> self, std::string peer,
                                                 std::optional<std::string> own, std::string pinned) {
    // Both asked at once; a dropped task runs on to its end by itself.
    auto fetchingMine = self->fetchKey(self->client_->userId());
    auto fetchingTheirs = self->fetchKey(peer);
    const std::optional<std::string> mine = co_await std::move(fetchingMine);
    // A key missing on the server counts as changed, and so does a published key on a device that
    // has no vault, as own is empty then.
    if (!mine || mine != own) throw keysError("dh_own_changed");
    const std::optional<std::string> theirs = co_await std::move(fetchingTheirs);
    if (!theirs || theirs != pinned) throw dhError("dh_peer_changed", "verify");
    const std::shared_ptr<KeyComparison>& comparison = self->keyComparisons_[peer];
    if (!comparison) co_return;
    // Only a pass is recorded, with the time after both answers and the keys it was made for. A
    // failed comparison writes nothing here.
    comparison->passedAt =
        self->keyComparisonClock_ ? self->keyComparisonClock_() : std::chrono::steady_clock::now();
    comparison->own = std::move(own);
    comparison->pinned = std::move(pinned);
}

// ---- reading ----

IncomingProcessing& DhController::incoming() {
    // Created at first use, then the same object for every caller, so all views share one poll.
    if (!incoming_) incoming_ = IncomingProcessing::create(transport_);
    return *incoming_;
}

// The cache key is the whole message as JSON, so a message whose content changes gets an entry of
// its own.
QFuture<l10n::LocalizedText> DhController::decode(const bj::object& message) {
    const std::string chatId(StoredMessage(message).chatId());
    if (!chatId.empty()) {
        const bj::value* record = chatRecords().if_contains(chatId);
        if (!record || !record->is_object() || json::stringOf(record->get_object(), "mode") == "otp") {
            // Not cached for OTP chats, nor for a chat without a record. The latter fails now but
            // may succeed once its record arrives, and a new client revision does not clear
            // decodeCache_, so a cached failure would stay.
            return cachedDecode({}, message, false);
        }
    }
    return cachedDecode(json::compact(message), message, false);
}

QFuture<l10n::LocalizedText> DhController::decodeFile(const bj::object& message) {
    // The prefix keeps the file reading of a message apart from its text reading. Compact JSON of
    // an object starts with a brace, so the two kinds of key cannot meet.
    return cachedDecode("file:" + json::compact(message), message, true);
}

// An empty key means no caching.
QFuture<l10n::LocalizedText> DhController::cachedDecode(const std::string& key, bj::object message,
                                                        bool file) {
    if (!key.empty()) {
        // The future may still be running or may hold an exception; either way later callers share
        // it. A repeated redraw thus starts no second decode and does not call onReadable again.
        if (auto it = decodeCache_.find(key); it != decodeCache_.end()) return it->second;
    }
    auto promise = std::make_shared<QPromise<l10n::LocalizedText>>();
    promise->start();
    QFuture<l10n::LocalizedText> future = promise->future();
    // Stored before the decoding starts, so a decoding that finishes at once still finds its entry.
    if (!key.empty()) decodeCache_.insert_or_assign(key, future);
    // Detached: the decoding holds the controller until it has ended.
    fill(shared_from_this(), promise, std::move(message), file);
    return future;
}

// Runs detached, with nobody to catch an exception, so each failure is put into the promise.
// finish is called on both paths, as a view waiting on the future would otherwise wait forever.
QCoro::Task<void> DhController::fill(std::shared_ptr<DhController> self,
                                     std::shared_ptr<QPromise<l10n::LocalizedText>> promise,
                                     bj::object message, bool file) {
    try {
        auto decoding = self->decodeMessage(std::move(message), file, true, false);
        promise->addResult(co_await std::move(decoding));
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
}

// Goes past the cache: each call decodes afresh and reports the message through onReadable when
// that succeeds.
QCoro::Task<QString> DhController::decodeVoice(bj::object message) {
    const auto self = shared_from_this();
    auto decoding = decodeMessage(std::move(message), false, true, true);
    co_return (co_await std::move(decoding)).text();
}

// Decodes without the cache and with notifyReadable off, so looking at the text this way does not
// report the message. inspectFile does the same for files.
QCoro::Task<QString> DhController::inspectText(bj::object message) {
    const auto self = shared_from_this();
    auto decoding = decodeMessage(std::move(message), false, false, false);
    co_return (co_await std::move(decoding)).text();
}

QCoro::Task<QString> DhController::inspectFile(bj::object message) {
    const auto self = shared_from_this();
    auto decoding = decodeMessage(std::move(message), true, false, false);
    co_return (co_await std::move(decoding)).text();
}

QCoro::Task<l10n::LocalizedText> DhController::decodeOtp(bj::object message, bool notifyReadable) {
    const auto self = shared_from_this();
    try {
        auto decoding = otp_->decode(message);
        l10n::LocalizedText text = co_await std::move(decoding);
        // Stands inside the try, so an exception thrown by the callback ends as the same error as
        // a failed decode. decodeMessage treats its callback likewise.
        if (notifyReadable && onReadable) onReadable(message);
        co_return text;
    } catch (...) {
        throw keysError("s164");
    }
}

// Works from the cheap checks to the costly one: refused content, chat mode, whether sealing is
// present where it must be, which keys the envelope names, the message id, and only then the
// pipeline. Each check has its own error, while whatever fails inside the pipeline shares one.
QCoro::Task<l10n::LocalizedText> DhController::decodeMessage(bj::object message, bool file,
                                                             bool notifyReadable, bool voice) {
    const auto self = shared_from_this();
    // Kept without its content, or more than a message may carry: no key would open it.
    if (const auto refusal = reliable_client::refusalReason(message))
        throw dhError(*refusal == reliable_client::kUnreadable ? "message_unreadable" : "message_too_large", {});
    const std::string& me = client_->userId();
    const StoredMessage stored(message);
    const std::string sender(stored.senderId());
    const bool sentByMe = stored.sentBy(me);
    const std::string peer(stored.peerOf(me));
    const std::string chatId(stored.chatId());
    const std::optional<std::string> mode = modeFor(chatId, peer);

    if (mode == "otp") {
        auto decoding = decodeOtp(std::move(message), notifyReadable);
        co_return co_await std::move(decoding);
    }

    const MessageEnvelope envelope = MessageEnvelope::fromJson(json::requireObject(message, "content"));
    const bool sealed = std::any_of(envelope.transforms.begin(), envelope.transforms.end(),
                                    [](const TransformDescriptor& d) { return d.id == kDhId; });
    // Plain content is refused in a "dh" chat and, outside chats, from a peer with a pin or sealed
    // history; it would otherwise look like a sealed message. The account-wide rule is not asked
    // here, so plain messages of other peers stay readable.
    if (!sealed && (mode == "dh" || (!mode && (enabled(peer) || hasEncryptedHistory(peer)))))
        throw keysError("s165");
    if (sealed && mode == "cloud") throw keysError("s166");

    MessagePipeline::Options options;
    if (sealed) {
        const std::optional<std::string> pinned = pinnedKey(peer);
        if (!pinned) throw dhError("s168", "verify");
        if (envelope.transforms.size() != 1) throw keysError("s169");
        const StringMap& metadata = envelope.transforms.front().metadata;
        const std::string* senderKey = metadata.find("sender_key");
        const std::string* recipientKey = metadata.find("recipient_key");
        // Without both keys the envelope is malformed, not a message of an older identity.
        if (senderKey == nullptr || recipientKey == nullptr) throw keysError("s169");
        const std::string peerKey = sentByMe ? *recipientKey : *senderKey;
        const std::string myKey = sentByMe ? *senderKey : *recipientKey;
        const std::optional<std::string> own = ownPublic();
        std::optional<DhIdentity> identity;
        // The current key must be unlocked. Another key is looked up among those opened by
        // unlockHistory, so a message from before a rotation asks for the old vault and not for
        // the current password.
        if (own && myKey == *own) {
            identity = identity_;
            if (!identity) throw keysError("s167");
        } else {
            auto found = historyIdentities_.find(myKey);
            if (found == historyIdentities_.end()) throw dhError("dh_old_history", "history");
            identity = found->second;
        }
        // The peer's key must be the pin or one that trust has replaced. The envelope itself names
        // the key, so opening with whatever it names would prove nothing about who sent it.
        bool known = peerKey == *pinned;
        if (const bj::value* previous = state_.if_contains("previous_peers");
            !known && previous && previous->is_object()) {
            if (const bj::value* list = previous->get_object().if_contains(peer); list && list->is_array()) {
                known = std::any_of(
                    list->get_array().begin(), list->get_array().end(),
                    [&](const bj::value& k) { return k.is_string() && k.get_string() == peerKey; });
            }
        }
        if (!known) throw dhError("dh_peer_changed", "verify");
        // The id must be the hex SHA-256 of sender, a zero byte and client message id; sender
        // "bob" with id "7" hashes the five bytes b, o, b, 0, 7. The zero byte keeps "ab" with "c"
        // apart from "a" with "bc". A message without an id skips this check.
        if (const bj::value* id = message.if_contains("id")) {
            std::string material = sender;
            material.push_back('\0');
            material += json::stringOf(message, "client_message_id");
            const std::string expected = hex::encode(crypto::sha256(toBytes(material)));
            if (!id->is_string() || id->get_string() != expected) throw keysError("s170");
        }
        options.availableTransforms.push_back(
            std::make_shared<DhTransform>(transform(peer, chatId, peerKey, identity)));
        options.requiredIncomingTransforms = {std::string(kDhId)};
    }
    const MessagePipeline pipeline(std::move(options));

    l10n::LocalizedText text = l10n::LocalizedText::fixed({});
    try {
        MessageContext context;
        context.chatId = chatId;
        context.senderId = json::requireString(message, "sender_id");
        context.recipientId = json::requireString(message, "recipient_id");
        context.clientMessageId = json::requireString(message, "client_message_id");
        auto receiving = pipeline.receive(envelope, context);
        const MessageDraft draft = co_await std::move(receiving);
        if (file || voice) {
            const std::string_view wanted =
                file ? "application/vnd.tavik.file+json" : "application/vnd.tavik.voice+json";
            if (draft.contentType() != wanted) throw FormatError("Unexpected content type");
            const std::string decoded = draft.text();
            // Reported only after the type has matched and the text has been taken, so a failure
            // in either does not mark the message as readable.
            if (notifyReadable && onReadable) onReadable(message);
            text = l10n::LocalizedText::fixed(QString::fromStdString(decoded));
        } else {
            // An opened message counts as readable even if its type cannot be shown as text and
            // the "s014" line takes its place.
            if (notifyReadable && onReadable) onReadable(message);
            const std::string& type = draft.contentType();
            // Drops parameters and case before comparing: "Text/Plain; charset=utf-8" becomes
            // "text/plain". Without a semicolon the whole type is used.
            const QString media = QString::fromStdString(type.substr(0, type.find(';'))).trimmed().toLower();
            if (media == "text/plain" || media == "text/markdown") {
                text = l10n::LocalizedText::fixed(QString::fromStdString(draft.text()));
            } else {
                text = l10n::LocalizedText::ofKey("s014", {type});
            }
        }
    } catch (...) {
        throw keysError("s171");
    }
    co_return text;
}

// Checks pin and unlocked key ahead of outgoing, which tests the same things, so that a call gets
// its own error texts. The key comparison with the server still happens in outgoing.
QCoro::Task<MessagePipeline> DhController::callPipeline(std::string peer, std::string chatId) {
    const auto self = shared_from_this();
    if (modeFor(chatId, peer) == "dh") {
        if (!pinnedKey(peer)) throw keysError("call_peer_unverified");
        if (!identity_) throw keysError("call_key_locked");
    }
    auto building = outgoing(std::move(peer), {}, std::move(chatId));
    co_return co_await std::move(building);
}

QCoro::Task<bj::object> DhController::encodeCall(std::string chatId, std::string peer, std::string callId,
                                                 std::string type, std::string sdp) {
    const auto self = shared_from_this();
    const std::optional<std::string> mode = modeFor(chatId, peer);
    // OTP chats are refused, and so is an empty mode, which equals neither value; calls thus need
    // a chat.
    if (mode != "cloud" && mode != "dh") throw keysError("s158");
    auto building = callPipeline(peer, chatId);
    const MessagePipeline pipeline = co_await std::move(building);
    MessageContext context;
    context.chatId = chatId;
    context.senderId = client_->userId();
    context.recipientId = peer;
    // Derived from call and type, so decodeCall can rebuild the same context from its own
    // arguments.
    context.clientMessageId = call_signal::clientMessageId(callId, type);
    MessageDraft draft = call_signal::draft(type, sdp);
    auto preparing = pipeline.prepare(std::move(draft), std::move(context));
    const MessageEnvelope envelope = co_await std::move(preparing);
    co_return envelope.toJson();
}

QCoro::Task<std::string> DhController::decodeCall(std::string chatId, std::string peer, std::string callId,
                                                  std::string type, bj::object envelopeJson) {
    const auto self = shared_from_this();
    const std::optional<std::string> mode = modeFor(chatId, peer);
    MessageEnvelope envelope;
    try {
        envelope = MessageEnvelope::fromJson(envelopeJson);
    } catch (const TypeError&) {
        throw keysError("s159");
    }
    if (envelope.contentType != call_signal::kContentType) throw keysError("s159");
    MessagePipeline::Options options;
    if (mode == "dh") {
        if (!identity_ || !pinnedKey(peer)) throw keysError("s160");
        if (envelope.transforms.size() != 1 || envelope.transforms.front().id != kDhId)
            throw keysError("s161");
        // Uses the current identity and the current pin only. Former keys, which decodeMessage
        // accepts for stored messages, do not open a call signal.
        options.availableTransforms.push_back(std::make_shared<DhTransform>(transform(peer, chatId)));
        options.requiredIncomingTransforms = {std::string(kDhId)};
    } else if (mode != "cloud" || !envelope.transforms.empty()) {
        // Reached by OTP chats, by signals outside a chat, and by a cloud signal that carries any
        // transform.
        throw keysError("s162");
    }
    const MessagePipeline pipeline(std::move(options));
    std::string sdp;
    try {
        MessageContext context;
        context.chatId = chatId;
        // Mirrors encodeCall on the other side: the sender there is the peer here, and the
        // recipient is this user.
        context.senderId = peer;
        context.recipientId = client_->userId();
        context.clientMessageId = call_signal::clientMessageId(callId, type);
        auto receiving = pipeline.receive(envelope, context);
        const MessageDraft opened = co_await std::move(receiving);
        // Inside the try, so a wrong type or an SDP that readSdp refuses gives the same error as a
        // signal that cannot be opened.
        sdp = call_signal::readSdp(opened, type);
    } catch (...) {
        throw keysError("s163");
    }
    co_return sdp;
}

}  // namespace tavik
