#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <vector>

#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

constexpr std::int64_t kMaxSyncPage = 100;
constexpr std::int64_t kMaxHistoryPage = 100;
constexpr std::size_t kMaxIncomingIds = 50;
constexpr std::string_view kCommunityPrefix = "community:";

std::string messageId(const std::string& sender, const std::string& clientMessageId) {
    const std::string input = sender + std::string(1, '\0') + clientMessageId;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(input.data(), static_cast<qsizetype>(input.size())), QCryptographicHash::Sha256);
    return hex::encode(ByteView(reinterpret_cast<const std::uint8_t*>(digest.constData()),
                                static_cast<std::size_t>(digest.size())));
}

using json::stringOf;

// `answer` with the messages at these places of the state's list as its "messages", each written out only
// when a slow client's connection takes it. The list only grows and its records never change, so the places
// keep naming the same messages.
Reply messagePage(const State& state, boost::json::object answer, std::vector<std::size_t> page) {
    const std::size_t count = page.size();
    const std::vector<boost::json::object>* messages = &state.messages;
    return Reply::list(std::move(answer), "messages", count,
                       [messages, page = std::move(page)](std::size_t i) { return json::compact((*messages)[page[i]]); });
}

std::int64_t integerQuery(const Request& request, const QString& key, std::int64_t fallback, std::int64_t min,
                          std::int64_t max) {
    const auto text = request.queryValue(key);
    if (!text) return fallback;
    bool ok = false;
    const qlonglong value = text->toLongLong(&ok);
    if (!ok || value < min || value > max) throw Refusal(400, "invalid_request");
    return value;
}

// Posts one outbox entry. The id is derived from sender and client message id, so a repeated post (after a
// lost acknowledgement) answers with the stored record instead of storing the message twice.
Reply post(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string sender = json::requireString(body, "sender_id");
    const std::string recipient = json::requireString(body, "recipient_id");
    const std::string clientMessageId = json::requireString(body, "client_message_id");
    const auto chatId = json::optionalString(body, "chat_id");
    const auto attachmentId = json::optionalString(body, "attachment_id");
    const auto& content = json::requireObject(body, "content");
    if (sender != user.id) throw Refusal(403, "forbidden");
    // Content over what a message may carry would only be refused by every reader of it.
    if (reliable_client::refusalOf(body)) throw Refusal(413, "payload_too_large");
    if (!ids::isSimpleName(recipient) || !ids::isId(clientMessageId) || (chatId && !ids::isId(*chatId)) ||
        (attachmentId && !ids::isId(*attachmentId))) {
        throw Refusal(400, "invalid_request");
    }
    // A community message goes to "community:" + its chat id, from a member who may write there; a direct
    // message naming a known chat must be between that chat's two users.
    std::string chatType = "direct";
    if (recipient.starts_with(kCommunityPrefix)) {
        const std::string communityId = recipient.substr(kCommunityPrefix.size());
        if (!chatId || *chatId != communityId) throw Refusal(400, "invalid_request");
        const auto chat = state.chats.find(communityId);
        if (chat == state.chats.end() || !chat->second.isCommunity() || chat->second.deleted)
            throw Refusal(404, "recipient_not_found");
        if (!chat->second.canWrite(user.id)) throw Refusal(403, "forbidden");
        chatType = chat->second.type;
    } else {
        if (!state.users.contains(recipient)) throw Refusal(404, "recipient_not_found");
        if (chatId) {
            if (const auto chat = state.chats.find(*chatId); chat != state.chats.end()) {
                const Chat& known = chat->second;
                const bool between = (known.creatorId == sender && known.peerId == recipient) ||
                                     (known.creatorId == recipient && known.peerId == sender);
                if (known.isCommunity() || !between) throw Refusal(403, "forbidden");
            }
        }
    }
    if (attachmentId) {
        const auto found = state.attachments.find(*attachmentId);
        if (found == state.attachments.end() || found->second.ownerId != user.id || !found->second.complete) {
            throw Refusal(409, "attachment_incomplete");
        }
    }

    const std::string id = messageId(sender, clientMessageId);
    if (const auto known = state.messageIndex.find(id); known != state.messageIndex.end()) {
        boost::json::object answer;
        answer["message"] = state.messages[known->second];
        return Reply::json(answer);
    }
    // Checked after the repeat above: a message stored before the block keeps its acknowledgement.
    if (chatType == "direct") state.refuseIfBlocked(sender, recipient);
    boost::json::object record;
    record["id"] = id;
    record["sequence"] = static_cast<std::int64_t>(state.messages.size() + 1);
    record["sender_id"] = sender;
    record["recipient_id"] = recipient;
    if (chatId) {
        record["chat_id"] = *chatId;
        record["chat_type"] = chatType;
    } else {
        record["chat_id"] = nullptr;
    }
    record["client_message_id"] = clientMessageId;
    record["content"] = content;
    record["created_at"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    if (attachmentId) {
        record["attachment_id"] = *attachmentId;
        Attachment& attachment = state.attachments.at(*attachmentId);
        const boost::json::value* transforms = content.if_contains("transforms");
        attachment.encrypted = transforms && transforms->is_array() && !transforms->get_array().empty();
        attachment.recipients.insert(recipient);
    }
    state.storeMessage(record);

    boost::json::object answer;
    answer["message"] = std::move(record);
    return Reply::json(answer);
}

// One synchronisation page: the user's messages after the cursor, at most `limit`; the next cursor is the
// sequence of the page's last message, or the cursor itself for an empty page.
Reply sync(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const std::int64_t after = integerQuery(request, "after", 0, 0, INT64_MAX);
    const std::int64_t limit = integerQuery(request, "limit", kMaxSyncPage, 1, kMaxSyncPage);
    std::vector<std::size_t> page;
    std::int64_t next = after;
    bool more = false;
    for (std::size_t i = static_cast<std::size_t>(std::min<std::int64_t>(after, state.messages.size()));
         i < state.messages.size(); ++i) {
        const auto& message = state.messages[i];
        if (!state.canSee(user, message)) continue;
        if (static_cast<std::int64_t>(page.size()) == limit) {
            more = true;
            break;
        }
        page.push_back(i);
        next = message.at("sequence").as_int64();
    }
    boost::json::object answer;
    answer["next_cursor"] = next;
    answer["messages"] = boost::json::array();
    answer["has_more"] = more;
    return messagePage(state, std::move(answer), std::move(page));
}

// A page of one conversation's history: the latest messages, or those before or after a sequence, without
// those the user deleted.
Reply history(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto chatId = request.queryValue("chat_id");
    const auto peerId = request.queryValue("peer_id");
    if (chatId.has_value() == peerId.has_value()) throw Refusal(400, "invalid_request");
    const std::int64_t limit = integerQuery(request, "limit", 50, 1, kMaxHistoryPage);
    const std::int64_t before = integerQuery(request, "before", INT64_MAX, 1, INT64_MAX);
    const std::int64_t after = integerQuery(request, "after", 0, 0, INT64_MAX);
    const bool forward = request.queryValue("after").has_value();
    // What the user deleted of this conversation stays hidden from its history, as from the chat list.
    const std::string key = chatId ? "@" + chatId->toStdString() : peerId->toStdString();
    std::int64_t deletedThrough = 0;
    if (const auto marks = state.deletions.find(user.id); marks != state.deletions.end()) {
        if (const auto mark = marks->second.find(key); mark != marks->second.end())
            deletedThrough = mark->second.through;
    }

    std::vector<std::size_t> matches;
    for (std::size_t index = 0; index < state.messages.size(); ++index) {
        const auto& message = state.messages[index];
        const std::int64_t sequence = message.at("sequence").as_int64();
        if (sequence >= before || sequence <= std::max(after, deletedThrough) || !state.canSee(user, message))
            continue;
        const std::string chat = stringOf(message, "chat_id");
        // A direct conversation is the pair of the user and the peer: with the peer being the user
        // (notes to oneself), "either side is the peer" would take in every other conversation too.
        const std::string sender = stringOf(message, "sender_id");
        const std::string recipient = stringOf(message, "recipient_id");
        const std::string peer = peerId ? peerId->toStdString() : std::string();
        const bool inConversation =
            chatId ? chat == chatId->toStdString()
                   : chat.empty() && ((sender == user.id && recipient == peer) ||
                                      (sender == peer && recipient == user.id));
        if (inConversation) matches.push_back(index);
    }
    const std::size_t size = std::min<std::size_t>(matches.size(), static_cast<std::size_t>(limit));
    const std::size_t first = forward ? 0 : matches.size() - size;
    std::vector<std::size_t> page(matches.begin() + static_cast<std::ptrdiff_t>(first),
                                  matches.begin() + static_cast<std::ptrdiff_t>(first + size));
    boost::json::object answer;
    answer["messages"] = boost::json::array();
    answer["has_more"] = matches.size() > size;
    return messagePage(state, std::move(answer), std::move(page));
}

// Processed versions of received texts, for the ids the user may read.
Reply incomingResults(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const auto& ids = json::requireArray(body, "ids");
    if (ids.size() > kMaxIncomingIds) throw Refusal(400, "invalid_request");
    boost::json::object answer;
    answer["enabled"] = state.incomingProcessing;
    if (!state.incomingProcessing) return Reply::json(answer);
    boost::json::object results;
    for (const auto& item : ids) {
        const std::string id = json::asString(item, "id");
        const auto known = state.messageIndex.find(id);
        const auto result = state.incomingResults.find(id);
        if (known == state.messageIndex.end() || result == state.incomingResults.end()) continue;
        if (state.canSee(user, state.messages[known->second])) results[id] = result->second;
    }
    answer["results"] = std::move(results);
    return Reply::json(answer);
}

}  // namespace

bool State::canSee(const User& user, const boost::json::object& message) const {
    const std::string recipient = stringOf(message, "recipient_id");
    if (stringOf(message, "sender_id") == user.id || recipient == user.id) return true;
    if (!recipient.starts_with(kCommunityPrefix)) return false;
    const auto chat = chats.find(recipient.substr(kCommunityPrefix.size()));
    return chat != chats.end() && chat->second.isCommunity() && chat->second.hasMember(user.id);
}

void addMessageRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/messages", [s](const Request& r) { return post(*s, r); });
    router.add("GET", "/api/v1/messages", [s](const Request& r) { return sync(*s, r); });
    router.add("GET", "/api/v1/history", [s](const Request& r) { return history(*s, r); });
    router.add("POST", "/api/v1/messages/incoming-results",
               [s](const Request& r) { return incomingResults(*s, r); });
}

}  // namespace tavik::devserver
