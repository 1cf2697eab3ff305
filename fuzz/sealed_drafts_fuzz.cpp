// The sealed drafts as the account file holds them: the two modules and their key entries come from the
// input; a module written {"seal": text} is sealed here under the right key (or, with "aad", under another
// identity) so that the reader's JSON parse is reached. A load never fails on the stored bytes, hands back
// exactly the drafts of the modules that open (those aside winning), names the failure of any that do not,
// and a save afterwards never overwrites a module that did not open and reads back as what was saved.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "finished_task.h"
#include "fuzz_application.h"
#include "fuzz_input.h"
#include "memory_credential_store.h"
#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/bytes.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/aes_gcm.h"
#include "tavik_messenger/storage/local_drafts.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

const std::string kUser = "u1";
const std::string kServer = "https://chat.example.org";

class MemoryStorage final : public ClientStorage {
public:
    std::optional<bj::object> document;
    QCoro::Task<std::optional<bj::object>> read() override {
        std::optional<bj::object> copy = document;  // a returned member would be moved from
        co_return copy;
    }
    QCoro::Task<void> write(DocumentText text) override {
        document = json::parseObject(text.joined());
        co_return;
    }
};

Bytes fixedKey(std::uint8_t fill) { return Bytes(crypto::kAesGcmKeySize, fill); }

// The stored module made from the input's description of it, and whether a reader should open it (with
// the drafts it should find).
struct Module {
    std::optional<bj::value> stored;
    bool opens = true;
    bj::object drafts;
};

Module build(const bj::value* described, bool keyRight, const std::string& identity, std::uint8_t fill) {
    Module m;
    if (described == nullptr) return m;
    m.stored = *described;
    if (!described->is_object()) {
        m.opens = false;
        return m;
    }
    bj::object state = described->get_object();
    if (state.empty()) return m;
    m.opens = false;
    const bj::value* seal = state.if_contains("seal");
    if (seal == nullptr || !seal->is_string()) return m;
    const std::string plain(seal->get_string());
    const bj::value* aad = state.if_contains("aad");
    const std::string sealedFor = aad != nullptr && aad->is_string() ? std::string(aad->get_string()) : identity;
    const Bytes nonce(crypto::kAesGcmNonceSize, 7);
    state.erase("seal");
    state.erase("aad");
    state["body"] = base64::encode(crypto::aesGcmSeal(fixedKey(fill), nonce, asBytes(plain), asBytes(sealedFor)));
    state["nonce"] = base64::encode(nonce);
    m.stored = state;
    if (keyRight && sealedFor == identity) {
        try {
            m.drafts = json::parseObject(plain);
            m.opens = true;
        } catch (const Error&) {
        }
    }
    return m;
}

// The key entry the input asks for: true for the right key, a string as it stands, else none.
void storeKey(fuzz::MemoryCredentialStore& keys, const std::string& name, const bj::value* entry,
              std::uint8_t fill, bool& right) {
    right = false;
    if (entry == nullptr) return;
    const std::string rightText = base64::encode(fixedKey(fill));
    if (entry->is_bool() && entry->get_bool()) {
        keys.entries[name] = rightText;
    } else if (entry->is_string()) {
        keys.entries[name] = std::string(entry->get_string());
    } else {
        return;
    }
    right = keys.entries[name] == rightText;
}

// Saves serialise the account document on a worker thread: runs the event loop until `future` is done.
void settle(const QFuture<void>& future) {
    QDeadlineTimer limit(10000);
    while (!future.isFinished()) {
        if (limit.hasExpired()) __builtin_trap();  // a save that never ends
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

LocalDrafts::Loaded load(const std::shared_ptr<LocalDrafts>& drafts) {
    try {
        return fuzz::finished(drafts->load());
    } catch (...) {
        __builtin_trap();  // neither the stored bytes nor these stores may make a load fail
    }
}

std::string snapshot(const ReliableClient& client, const char* module) {
    const bj::object& document = *static_cast<MemoryStorage&>(client.storage()).document;
    const bj::value* modules = document.if_contains("modules");
    if (modules == nullptr || !modules->is_object()) return "-";
    const bj::value* state = modules->get_object().if_contains(module);
    return state == nullptr ? "-" : json::compact(*state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::needApplication("sealed_drafts_fuzz");

    // {"main": module, "aside": module, "keys": {"main": entry, "aside": entry}, "edit": {drafts}}
    const std::optional<bj::object> parsed = fuzz::inputObject(data, size);
    if (!parsed) return 0;
    const bj::object& input = *parsed;
    const std::string identity = kServer + "\n" + kUser;
    auto storage = std::make_shared<MemoryStorage>();
    auto keys = std::make_shared<fuzz::MemoryCredentialStore>();
    auto client = ReliableClient::create(storage, nullptr, nullptr, kUser);
    auto drafts = LocalDrafts::create(client, kServer, keys);

    const bj::value* keysValue = input.if_contains("keys");
    const bj::object noKeys;
    const bj::object& keyEntries = keysValue && keysValue->is_object() ? keysValue->get_object() : noKeys;
    bool mainKeyRight = false;
    bool asideKeyRight = false;
    storeKey(*keys, drafts->keyName(), keyEntries.if_contains("main"), 1, mainKeyRight);
    storeKey(*keys, drafts->asideKeyName(), keyEntries.if_contains("aside"), 2, asideKeyRight);
    const Module main = build(input.if_contains("main"), mainKeyRight, identity, 1);
    const Module aside = build(input.if_contains("aside"), asideKeyRight, identity, 2);

    bj::object modules;
    if (main.stored) modules[LocalDrafts::kModule] = *main.stored;
    if (aside.stored) modules[LocalDrafts::kAsideModule] = *aside.stored;
    storage->document = bj::object{{"version", 1}, {"cursor", 0}, {"outbox", bj::array()},
                                   {"messages", bj::array()}, {"user_id", kUser}, {"modules", modules}};
    try {
        fuzz::finished(client->load());
    } catch (...) {
        __builtin_trap();
    }

    const LocalDrafts::Loaded loaded = load(drafts);
    bj::object expected = main.opens ? main.drafts : bj::object();
    if (aside.opens) {
        for (const auto& kv : aside.drafts) expected[kv.key()] = kv.value();
    }
    if (loaded.drafts != expected) __builtin_trap();
    if (loaded.unopened.has_value() != (!main.opens || !aside.opens)) __builtin_trap();
    if (loaded.saving != (main.opens || aside.opens)) __builtin_trap();

    // Save what was loaded with the input's edit on top.
    bj::object saved = loaded.drafts;
    if (const bj::value* edit = input.if_contains("edit"); edit && edit->is_object()) {
        for (const auto& kv : edit->get_object()) saved[kv.key()] = kv.value();
    }
    const std::string mainBefore = snapshot(*client, LocalDrafts::kModule);
    const std::string asideBefore = snapshot(*client, LocalDrafts::kAsideModule);
    QFuture<void> saving = drafts->save(saved);
    settle(saving);
    bool failed = false;
    try {
        saving.waitForFinished();
    } catch (const StateError&) {
        failed = true;
    } catch (...) {
        __builtin_trap();
    }
    if (failed != !loaded.saving) __builtin_trap();
    // Drafts that did not open stay as they were stored: their key may come back.
    if (!main.opens && snapshot(*client, LocalDrafts::kModule) != mainBefore) __builtin_trap();
    if (!aside.opens && snapshot(*client, LocalDrafts::kAsideModule) != asideBefore) __builtin_trap();
    if (failed) return 0;

    // Another reader over the same file and keys finds what was saved.
    const LocalDrafts::Loaded again = load(LocalDrafts::create(client, kServer, keys));
    if (again.drafts != saved) __builtin_trap();
    if (again.unopened.has_value() != loaded.unopened.has_value()) __builtin_trap();
    return 0;
}
