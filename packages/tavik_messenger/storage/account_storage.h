#pragma once

// The storage of one account's document as the messenger sees it: the reliable client reads and writes it,
// and the chat screen closes it when it goes away.

#include <qcoro/qcorotask.h>
#include <QString>

#include "message_pipeline/client/ports.h"

namespace tavik {

class AccountStorage : public ClientStorage {
public:
    // Closed for good: later reads and writes fail with StateError "Storage closed". Completes at once.
    virtual QCoro::Task<void> close() = 0;
    // Closes for good and removes what is stored, once every write called before has landed: the account
    // is gone from this device.
    virtual QCoro::Task<void> erase() = 0;
    // The file beside the document that keeps the newest sealed drafts between two writes of it (see
    // DraftJournal); empty where this storage has no such place. erase() removes it too.
    virtual QString journalFile() const { return {}; }
};

}  // namespace tavik
