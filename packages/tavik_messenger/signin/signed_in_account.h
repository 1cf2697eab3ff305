#pragma once

// Everything a successful sign-in built, handed over whole to the chat screen, which owns it from then on.

#include <qcoro/qcorotask.h>

#include <memory>

#include "message_pipeline/client/reliable_client.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/session/saved_session.h"
#include "tavik_messenger/session/session_store.h"
#include "tavik_messenger/storage/account_storage.h"

namespace tavik {

// Members are destroyed in reverse order: the key controller before the client it refers to.
struct SignedInAccount {
    std::shared_ptr<SessionStore> sessions;
    SavedSession session;
    // The session transport: bearer token, metadata synchronisation on.
    std::shared_ptr<ApiTransport> transport;
    // Closed by the chat screen after its last draft save.
    std::shared_ptr<AccountStorage> storage;
    // Loaded.
    std::shared_ptr<ReliableClient> client;
    // Initialised.
    std::shared_ptr<DhController> dh;
};

namespace signed_in_account {

// Closes the transport, then the storage; failures of the close are of no use to anyone and ignored.
QCoro::Task<void> closeAccount(std::shared_ptr<ApiTransport> transport,
                               std::shared_ptr<AccountStorage> storage);

}  // namespace signed_in_account

}  // namespace tavik
