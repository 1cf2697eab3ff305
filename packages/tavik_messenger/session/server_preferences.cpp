/*
 * Keeps one server address in a session backend and normalises it on the way in and again on the
 * way out. A single static instance serves the whole program, and the shared pointer handed out
 * refers to that same instance.
 */
#include "tavik_messenger/session/server_preferences.h"

#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/session/platform_session_backend.h"

namespace tavik {

ServerPreferences::ServerPreferences(std::shared_ptr<SessionBackend> backend)
    : backend_(std::move(backend)) {}

QCoro::Task<std::optional<std::string>> ServerPreferences::read() {
    // The local copy keeps the backend alive across the co_await, even if this object is destroyed
    // meanwhile.
    std::shared_ptr<SessionBackend> backend = backend_;
    auto reading = backend->read();
    const std::optional<std::string> stored = co_await std::move(reading);
    if (!stored) co_return std::nullopt;
    co_return client_adapters::normalizeServerUrl(*stored);
}

QCoro::Task<void> ServerPreferences::save(std::string url) {
    std::shared_ptr<SessionBackend> backend = backend_;
    std::string origin = client_adapters::normalizeServerUrl(url);
    auto writing = backend->write(std::move(origin));
    co_await std::move(writing);
}

namespace server_preferences {

ServerPreferences& serverPreferences() {
    // When programCredentialStore throws, the static stays unmade and the next call tries again.
    static ServerPreferences preferences(
        std::make_shared<PlatformSessionBackend>(programCredentialStore(), ServerPreferences::kStorageKey));
    return preferences;
}

std::shared_ptr<ServerPreferences> programPreferences() {
    // The aliasing constructor with an empty owner: the pointer leads to the static object, and
    // releasing it deletes nothing.
    return std::shared_ptr<ServerPreferences>(std::shared_ptr<void>(), &serverPreferences());
}

}  // namespace server_preferences

}  // namespace tavik
