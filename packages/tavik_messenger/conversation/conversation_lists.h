#pragma once

// The open conversation's part of the account document, as the timeline is handed it: the document's own
// shared values (no message is copied), picked out in one pass over the document's lists.

#include <cstdint>
#include <string_view>
#include <vector>

#include "message_pipeline/client/client_document.h"
#include "message_pipeline/client/frozen_json.h"

namespace tavik::conversation_lists {

struct Lists {
    std::vector<FrozenJson> messages;  // stored messages above the deletion mark, in stored order
    std::vector<FrozenJson> pending;   // outbox entries, in outbox order
};

// The entries of `document` whose conversation key (as `userId` sees it) is `key`; messages at or below
// `deletedThrough` are left out. Values that are not objects are skipped.
Lists of(const ClientDocument& document, std::string_view userId, std::string_view key, std::int64_t deletedThrough);

}  // namespace tavik::conversation_lists
