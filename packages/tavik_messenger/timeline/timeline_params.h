#pragma once

// What the chat screen hands to a MessageTimeline: the conversation, where it opens, the local copies of its
// messages and outbox entries, the item builder and the callbacks by which the timeline reports back. A
// changed set goes to MessageTimeline::update(); a new conversation opening makes a new timeline.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

class QWidget;

namespace tavik {

class MessageTransport;

struct TimelineParams {
    // History pages come through it; each running fetch keeps it alive.
    std::shared_ptr<MessageTransport> transport;
    std::string chatId;  // "" for a direct conversation without a chat id
    std::string peerId;
    std::optional<std::int64_t> anchorSequence;
    std::optional<std::string> revealClientId;
    std::int64_t readThrough = 0;
    bool hasUnread = false;
    std::int64_t lastSequence = 0;
    std::int64_t unreadCount = 0;
    std::int64_t unreadCursor = 0;
    // The account document's own immutable values, shared and never changed once handed over: a hand-over
    // copies no message. Values that are not objects are skipped. Null counts as empty.
    using MessageList = std::shared_ptr<const std::vector<FrozenJson>>;
    MessageList pending;   // outbox entries, in outbox order
    MessageList messages;  // stored messages above the deletion mark, stored order

    // The view of one entry (pending: the entry has no sequence). The timeline owns what it returns.
    std::function<QWidget*(const boost::json::object& message, bool pending)> itemBuilder;
    // A token of how a pending entry fares (its send's state, a failed delivery): its view is built again
    // whenever the token changes. None: nothing beyond the entry itself.
    std::function<std::uint64_t(const boost::json::object& message)> pendingStatus;
    std::function<void()> onChanged;
    std::function<void(std::int64_t sequence)> onReadThrough;
    // Awaited with every fetched page before the page is shown; a failure fails the page.
    std::function<QCoro::Task<void>(std::vector<boost::json::object> page)> onPage;

    std::optional<std::string> nextKey;
    std::optional<std::string> nextTitle;
    std::function<void()> onAdvance;  // empty when there is no next unread channel
};

// A list of messages that belong to nobody else (tests, benchmarks).
inline TimelineParams::MessageList sharedMessages(const std::vector<boost::json::object>& messages) {
    auto list = std::make_shared<std::vector<FrozenJson>>();
    list->reserve(messages.size());
    for (const boost::json::object& message : messages) list->emplace_back(boost::json::value(message));
    return list;
}

}  // namespace tavik
