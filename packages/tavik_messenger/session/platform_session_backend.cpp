#include "tavik_messenger/session/platform_session_backend.h"

#include <boost/json.hpp>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/desktop/platform_services.h"

namespace tavik {
namespace {

// Whether the stored text still belongs to the session holding `expectedToken`.
bool holdsToken(const std::string& stored, const std::string& expectedToken) {
    boost::json::value parsed;
    try {
        parsed = json::parse(stored);
    } catch (const FormatError&) {
        return true;  // not JSON at all: nobody's session, remove it
    }
    if (!parsed.is_object()) throw TypeError("Expected JSON object");
    const auto* token = parsed.get_object().if_contains("token");
    return token != nullptr && token->is_string() && token->get_string() == expectedToken;
}

}  // namespace

PlatformSessionBackend::PlatformSessionBackend(std::shared_ptr<platform::CredentialStore> store,
                                               std::string key)
    : store_(std::move(store)), key_(std::move(key)) {}

QCoro::Task<std::optional<std::string>> PlatformSessionBackend::read() {
    return store_->read(key_);
}

QCoro::Task<void> PlatformSessionBackend::write(std::string value) {
    return store_->write(key_, std::move(value));
}

QCoro::Task<void> PlatformSessionBackend::clear(std::optional<std::string> expectedToken) {
    // The store is held by this frame: the backend may go away while the clear runs.
    std::shared_ptr<platform::CredentialStore> store = store_;
    std::string key = key_;
    auto reading = store->read(key);
    const std::optional<std::string> stored = co_await std::move(reading);
    if (!stored) co_return;
    if (expectedToken && !holdsToken(*stored, *expectedToken)) co_return;
    auto removing = store->remove(key);
    co_await std::move(removing);
}

std::shared_ptr<platform::CredentialStore> programCredentialStore() {
    auto store = platformServices().get<platform::CredentialStore>(platform::keys::kCredentialStore);
    if (!store) throw StateError("No credential store");
    return store;
}

}  // namespace tavik
