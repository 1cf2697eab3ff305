#pragma once

// The saved session's store. Reads, saves and clears run strictly one after another in call order, so that
// a clear from an ending chat screen and a save from the next sign-in cannot overtake each other.

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "message_pipeline/core/async/serial_queue.h"
#include "message_pipeline/core/errors.h"
#include "tavik_messenger/session/saved_session.h"
#include "tavik_messenger/storage/session_backend.h"

namespace tavik {

// A save failed. Carries nothing: the connect screen shows its own text, and the store's error (which may
// name the entry or the backend) is not passed on.
class SessionSaveException : public Error {
public:
    SessionSaveException() : Error("SessionSaveException") {}
};

// Lives in a shared_ptr (create()): each operation holds the store until it has run, so operations queued
// when the owner lets go still run in their order.
class SessionStore : public std::enable_shared_from_this<SessionStore> {
    struct Private {
        explicit Private() = default;
    };

public:
    static constexpr const char* kStorageKey = "tavik-login-v1";

    static std::shared_ptr<SessionStore> create(std::shared_ptr<SessionBackend> backend);
    SessionStore(Private, std::shared_ptr<SessionBackend> backend);
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // None when nothing is saved; the parser's FormatError or "Invalid saved session" for unreadable text;
    // the store's own error when the store fails.
    QCoro::Task<std::optional<SavedSession>> read();
    // SessionSaveException for any failure.
    QCoro::Task<void> save(SavedSession session);
    // Without a token removes whatever is saved; with one, only a saved session holding that token.
    QCoro::Task<void> clear(std::optional<std::string> expectedToken = std::nullopt);

private:
    std::shared_ptr<SessionBackend> backend_;
    async::SerialQueue queue_;
};

namespace session_store {

// The store the connect screen uses unless it is given another, on the program's credential store; made
// on first use (StateError while no credential store is registered).
std::shared_ptr<SessionStore> defaultSessionStore();

}  // namespace session_store

}  // namespace tavik
