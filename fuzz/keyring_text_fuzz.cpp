// The session's entry in the desktop's keyring, whatever text is found there: a sign-out that ends one
// session removes the entry only when it is that session's (or no JSON at all), keeps the entry of a newer
// sign-in, and never removes it on a failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "finished_task.h"
#include "memory_credential_store.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/session/platform_session_backend.h"

namespace {

using namespace tavik;

constexpr const char* kKey = "tavik-session";
constexpr const char* kToken = "session-token-1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    std::optional<boost::json::value> parsed;
    try {
        parsed = json::parse(stored);
    } catch (const Error&) {
    }
    const boost::json::object* object = parsed && parsed->is_object() ? &parsed->get_object() : nullptr;
    const boost::json::value* token = object != nullptr ? object->if_contains("token") : nullptr;
    const bool ours = token != nullptr && token->is_string() && token->get_string() == kToken;

    auto store = std::make_shared<fuzz::MemoryCredentialStore>();
    store->entries[kKey] = stored;
    PlatformSessionBackend backend(store, kKey);
    bool failed = false;
    try {
        fuzz::finished(backend.clear(std::string(kToken)));
    } catch (const Error&) {
        failed = true;
    }
    const bool removed = !store->entries.contains(kKey);
    if (failed && (removed || (parsed && object != nullptr))) __builtin_trap();
    if (!failed && removed != (!parsed || ours)) __builtin_trap();
    if (!removed && store->entries.at(kKey) != stored) __builtin_trap();

    // Without a token the entry goes whatever it holds.
    fuzz::finished(backend.clear());
    if (store->entries.contains(kKey)) __builtin_trap();
    return 0;
}
