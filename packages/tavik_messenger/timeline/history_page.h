#pragma once

// One page of a conversation's history from GET /api/v1/history, and the local stand-in for the first load.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

namespace tavik {

class MessageTransport;

struct HistoryPage {
    std::vector<boost::json::object> messages;  // ascending sequence, as received
    bool hasMore = false;                       // only a JSON true counts
};

namespace history_page {

// The page sizes the timeline asks for.
inline constexpr int kBeforeSize = 5;
inline constexpr int kPageSize = 30;

// "/api/v1/history?" + scope [+ "&" + query] + "&limit=" + size. The scope names the chat when there is a
// chat id, else the peer; both are encoded as query components. `query` is "before=N", "after=N" or "".
std::string path(const std::string& chatId, const std::string& peerId, const std::string& query, int size);

// The answer's messages (each an object copy, in its refused form when too large to keep whole; other values
// refused with TypeError) and its more flag.
HistoryPage read(const boost::json::object& answer);

// Sends the request and reads the answer; no page handler is run here.
QCoro::Task<HistoryPage> fetch(std::shared_ptr<MessageTransport> transport, std::string path);

// The identity of an entry in the list: its client message id, else its id.
std::string identity(const boost::json::object& message);
// The same as a view into `message`.
std::string_view identityView(const boost::json::object& message);
// StoredMessage::sequence: the integer "sequence", or none (outbox entries have none).
std::optional<std::int64_t> sequence(const boost::json::object& message);

// The account's own record that a page of one message for `query` ("before=N", "after=N" or "") would hold
// (the last below N, the first above N, the last of all), or none: what stands in for a message that alone
// makes an answer longer than the transport takes.
std::optional<boost::json::object> heldNeighbour(const std::vector<FrozenJson>& messages, std::string_view query);

// The first load's stand-in when the server cannot be reached: the last five older and the first thirty
// newer local messages (newer: above `readThrough`, only with unread messages), metadata-only ones left out.
struct LocalWindow {
    std::vector<boost::json::object> loaded;
    std::optional<std::int64_t> center;
    bool hasNewer = false;
};
LocalWindow localWindow(const std::vector<FrozenJson>& messages, bool hasUnread,
                        std::int64_t readThrough);

}  // namespace history_page
}  // namespace tavik
