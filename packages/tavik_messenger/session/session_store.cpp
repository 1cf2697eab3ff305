/*
 * Puts reads, saves and clears of the saved session in one queue. Each public method wraps its
 * work in a function that holds the store and hands it to the queue; the coroutines above them do
 * the work on the backend and translate between SavedSession and its text. Callers get the queue's
 * task, which carries the result or the error.
 */
#include "tavik_messenger/session/session_store.h"

#include "tavik_messenger/session/platform_session_backend.h"

namespace tavik {
namespace {

// Takes the backend by value, so the coroutine's frame owns a reference until the read is done.
// Errors from the backend and from decode pass through unchanged.
QCoro::Task<std::optional<SavedSession>> readFrom(std::shared_ptr<SessionBackend> backend) {
    auto reading = backend->read();
    const std::optional<std::string> text = co_await std::move(reading);
    if (!text) co_return std::nullopt;
    co_return SavedSession::decode(*text);
}

QCoro::Task<void> saveTo(std::shared_ptr<SessionBackend> backend, SavedSession session) {
    std::string text;
    // Encoding finishes before the backend is touched, so a session that cannot be encoded leaves
    // the stored entry as it was.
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

std::shared_ptr<SessionStore> SessionStore::create(std::shared_ptr<SessionBackend> backend) {
    // make_shared needs a public constructor; the Private argument keeps outside code from calling
    // it, so that shared_from_this finds an owner.
    return std::make_shared<SessionStore>(Private(), std::move(backend));
}

SessionStore::SessionStore(Private, std::shared_ptr<SessionBackend> backend) : backend_(std::move(backend)) {}

// Each queued operation holds the store (and through it the backend) until it has run.

QCoro::Task<std::optional<SavedSession>> SessionStore::read() {
    std::function<QCoro::Task<std::optional<SavedSession>>()> operation = [self = shared_from_this()] {
        return readFrom(self->backend_);
    };
    return queue_.run<std::optional<SavedSession>>(std::move(operation));
}

QCoro::Task<void> SessionStore::save(SavedSession session) {
    // The lambda only calls saveTo and is no coroutine itself: saveTo's frame gets its own copies
    // of the backend and session, so nothing refers to the captures after the lambda returns.
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this(), session = std::move(session)] {
        return saveTo(self->backend_, session);
    };
    return queue_.run<void>(std::move(operation));
}

QCoro::Task<void> SessionStore::clear(std::optional<std::string> expectedToken) {
    std::function<QCoro::Task<void>()> operation = [self = shared_from_this(),
                                                    token = std::move(expectedToken)] {
        // An empty token is passed on as it is and makes the backend clear without comparing.
        return clearIn(self->backend_, token);
    };
    return queue_.run<void>(std::move(operation));
}

namespace session_store {

std::shared_ptr<SessionStore> defaultSessionStore() {
    static const std::shared_ptr<SessionStore> store = SessionStore::create(
        std::make_shared<PlatformSessionBackend>(programCredentialStore(), SessionStore::kStorageKey));
    return store;
}

}  // namespace session_store

}  // namespace tavik
