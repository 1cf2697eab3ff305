/*
 * Builds the request path for a page of history, turns the answer into a HistoryPage, and picks
 * messages out of a list already held. path sends a query such as "after=N" to the server, while
 * heldNeighbour answers the same form from the held list. No state is kept between calls.
 * heldNeighbour compares sequence numbers, whereas localWindow relies on the order of the list.
 */
#include "tavik_messenger/timeline/history_page.h"

#include <QByteArray>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::history_page {

namespace bj = boost::json;

namespace {

// An id such as "a&limit=1" becomes "a%26limit%3D1" and stays one value.
std::string queryComponent(const std::string& value) {
    return QByteArray::fromStdString(value).toPercentEncoding().toStdString();
}

}  // namespace

std::string path(const std::string& chatId, const std::string& peerId, const std::string& query, int size) {
    // Encoded even for the chat id: the ids come from the server and must not add query fields.
    std::string text = "/api/v1/history?";
    // The peer id counts only when the chat id is empty. Chat "7" with query "before=40" and size
    // 50 gives "/api/v1/history?chat_id=7&before=40&limit=50"; the query itself goes in unencoded.
    text += chatId.empty() ? "peer_id=" + queryComponent(peerId) : "chat_id=" + queryComponent(chatId);
    if (!query.empty()) text += "&" + query;
    text += "&limit=" + std::to_string(size);
    return text;
}

HistoryPage read(const bj::object& answer) {
    HistoryPage page;
    const bj::value* list = answer.if_contains("messages");
    // An empty array is a valid page; a missing or differently typed list is an error.
    if (list == nullptr || !list->is_array()) throw TypeError("History page without messages");
    page.messages.reserve(list->get_array().size());
    for (const bj::value& item : list->get_array()) {
        const bj::object& message = json::asObject(item, "message");
        // Held by the list, the views and the account state: a message too large to show is kept refused.
        if (auto refused = reliable_client::refusedForm(item)) {
            page.messages.push_back(std::move(*refused));
        } else {
            page.messages.push_back(message);
        }
    }
    page.hasMore = json::isTrue(answer, "has_more");
    return page;
}

// The transport is taken by value, so the coroutine holds it until the answer is in.
QCoro::Task<HistoryPage> fetch(std::shared_ptr<MessageTransport> transport, std::string path) {
    auto request = transport->requestPage(std::move(path));
    const bj::object answer = co_await std::move(request);
    co_return read(answer);
}

std::string identity(const bj::object& message) {
    if (const bj::string* id = json::stringAt(message, "client_message_id")) return std::string(*id);
    return json::stringOf(message, "id");
}

// Follows the same choice as identity without copying; the view points into the message and must
// not outlive or survive a change of it.
std::string_view identityView(const bj::object& message) {
    if (const bj::string* id = json::stringAt(message, "client_message_id")) return std::string_view(*id);
    return json::textOf(message, "id");
}

std::optional<std::int64_t> sequence(const bj::object& message) {
    return StoredMessage(message).sequence();
}

// Finds the nearest message strictly beyond the bound by scanning the whole list, so its order
// does not matter. With sequences 3, 5 and 9, "after=5" gives 9 and "before=5" gives 3; a query
// with neither prefix keeps the INT64_MAX bound and gives the latest, 9. A number that does not
// parse gives nothing.
std::optional<bj::object> heldNeighbour(const std::vector<FrozenJson>& messages, std::string_view query) {
    const bool after = query.starts_with("after=");
    std::int64_t bound = INT64_MAX;
    if (after || query.starts_with("before=")) {
        const std::string_view number = query.substr(query.find('=') + 1);
        bool ok = false;
        bound = QByteArray(number.data(), static_cast<qsizetype>(number.size())).toLongLong(&ok);
        if (!ok) return std::nullopt;
    }
    const bj::object* found = nullptr;
    std::int64_t foundAt = 0;
    for (const FrozenJson& frozen : messages) {
        const bj::object* message = frozen.value().if_object();
        const auto seq = message ? sequence(*message) : std::nullopt;
        if (!seq || (after ? *seq <= bound : *seq >= bound)) continue;
        if (found == nullptr || (after ? *seq < foundAt : *seq > foundAt)) {
            found = message;
            foundAt = *seq;
        }
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

// Takes the tail of the older messages and the head of the newer ones, so that the window is one
// run around the read position. Nothing is sorted here: the list has to come oldest first.
LocalWindow localWindow(const std::vector<FrozenJson>& messages, bool hasUnread, std::int64_t readThrough) {
    std::vector<const bj::object*> older, newer;
    for (const FrozenJson& frozen : messages) {
        if (!frozen.value().is_object()) continue;
        const bj::object& message = frozen.value().get_object();
        if (json::isTrue(message, "metadata_only")) continue;
        const auto seq = sequence(message);
        (hasUnread && seq && *seq > readThrough ? newer : older).push_back(&message);
    }
    LocalWindow window;
    const std::size_t olderFrom = older.size() > kBeforeSize ? older.size() - kBeforeSize : 0;
    for (std::size_t i = olderFrom; i < older.size(); ++i) window.loaded.push_back(*older[i]);
    const std::size_t newerCount = std::min<std::size_t>(newer.size(), kPageSize);
    for (std::size_t i = 0; i < newerCount; ++i) window.loaded.push_back(*newer[i]);
    if (!newer.empty()) {
        // Centres on the first message past readThrough, or else on the first one loaded; it stays
        // empty when that message has no sequence.
        window.center = sequence(*newer.front());
    } else if (!window.loaded.empty()) {
        window.center = sequence(window.loaded.front());
    }
    window.hasNewer = newer.size() > kPageSize;
    return window;
}

}  // namespace tavik::history_page
