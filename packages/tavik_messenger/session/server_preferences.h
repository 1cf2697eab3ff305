#pragma once

// The last server origin used, which fills the connect screen's server field. Never cleared.

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "tavik_messenger/storage/session_backend.h"

namespace tavik {

class ServerPreferences {
public:
    static constexpr const char* kStorageKey = "tavik-server-v1";

    explicit ServerPreferences(std::shared_ptr<SessionBackend> backend);

    // The stored origin, normalised again; none when nothing is stored. A stored value that is no longer
    // acceptable fails as normalizeServerUrl does.
    QCoro::Task<std::optional<std::string>> read();
    // Normalises `url` and stores the origin; an unacceptable address fails before anything is stored.
    QCoro::Task<void> save(std::string url);

private:
    std::shared_ptr<SessionBackend> backend_;
};

namespace server_preferences {

// The program's server preference on its credential store; made on first use (StateError while no
// credential store is registered).
ServerPreferences& serverPreferences();
// The same for the holders of a shared pointer; it owns nothing.
std::shared_ptr<ServerPreferences> programPreferences();

}  // namespace server_preferences

}  // namespace tavik
