#include "tavik_messenger/session/session_store.h"

#include "tavik_messenger/session/platform_session_backend.h"

namespace tavik {
namespace {

// The operations hold the backend themselves, so queued ones still run if the store goes away first.

QCoro::Task<std::optional<SavedSession>> readFrom(std::shared_ptr<SessionBackend> backend) {
    auto reading = backend->read();
    const std::optional<std::string> text = co_await std::move(reading);
    if (!text)
        co_return std::nullopt;
    co_return SavedSession::decode(*text);
}

QCoro::Task<void> saveTo(std::shared_ptr<SessionBackend> backend, SavedSession session) {
    std::string text;
    try {
        text = session.encode();
    } catch (...) {
        throw SessionSaveException();
    }
    try {
        auto writing = backend->write(std::move(text));
        co_await std::move(writing);
    } catch (...) {
        throw SessionSaveException();
    }
}

QCoro::Task<void> clearIn(std::shared_ptr<SessionBackend> backend, std::optional<std::string> expectedToken) {
    auto clearing = backend->clear(std::move(expectedToken));
    co_await std::move(clearing);
}

}  // namespace

SessionStore::SessionStore(std::shared_ptr<SessionBackend> backend) : backend_(std::move(backend)) {}

QCoro::Task<std::optional<SavedSession>> SessionStore::read() {
    return queue_.run<std::optional<SavedSession>>([backend = backend_] { return readFrom(backend); });
}

QCoro::Task<void> SessionStore::save(SavedSession session) {
    return queue_.run<void>(
        [backend = backend_, session = std::move(session)] { return saveTo(backend, session); });
}

QCoro::Task<void> SessionStore::clear(std::optional<std::string> expectedToken) {
    return queue_.run<void>(
        [backend = backend_, token = std::move(expectedToken)] { return clearIn(backend, token); });
}

namespace session_store {

SessionStore& defaultSessionStore() {
    static SessionStore store(
        std::make_shared<PlatformSessionBackend>(programCredentialStore(), SessionStore::kStorageKey));
    return store;
}

}  // namespace session_store

}  // namespace tavik
