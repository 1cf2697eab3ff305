/*
 * Joins a public group or channel in two server calls with the user's consent between them. The
 * info answer is checked first, and a user who already has a role gets that record back with no
 * question asked. Only an accepted confirmation leads to the POST, whose answer must pass the same
 * id and type check as the first.
 */
#include "tavik_messenger/actions/community_action.h"

#include <algorithm>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::community_action {

namespace {

// Exactly 32 lowercase hex digits. None of these needs percent-encoding, so an id that passes can
// be appended to the query as it stands.
bool isChatId(std::string_view s) {
    return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// A missing key and a value that is not a string both give an empty view. The view points into
// `record`, so it must not outlive it.
std::string_view text(const boost::json::object& record, std::string_view key) {
    const auto* value = record.if_contains(key);
    return value != nullptr && value->is_string() ? std::string_view(value->get_string())
                                                  : std::string_view();
}

bool isCommunity(const boost::json::object& record, std::string_view id) {
    const std::string_view type = text(record, "type");
    return text(record, "id") == id && (type == "group" || type == "channel");
}

[[noreturn]] void invalid() {
    throw FormatError(l10n::tr("action_invalid").toStdString());
}

}  // namespace

QCoro::Task<std::optional<boost::json::object>> joinPublicCommunity(MessageTransport& transport,
                                                                    std::string id, JoinConfirm confirm) {
    if (!isChatId(id)) invalid();
    // Tasks are made in statements of their own: GCC 12 destroys temporaries of a co_await expression twice.
    auto fetching = transport.request("GET", "/api/v1/communities/info?id=" + id);
    const boost::json::object info = co_await std::move(fetching);
    const auto* chat = info.if_contains("chat");
    if (chat == nullptr || !chat->is_object()) invalid();
    boost::json::object record = chat->get_object();
    const auto* deleted = record.if_contains("deleted");
    // Only a boolean true counts as deleted; a missing field or one of another type does not.
    const bool isDeleted = deleted != nullptr && deleted->is_bool() && deleted->get_bool();
    if (!isCommunity(record, id) || text(record, "visibility") != "public" || isDeleted) invalid();

    if (!text(record, "viewer_role").empty()) co_return record;

    const std::string_view title = text(record, "title");
    // `title` is a view into `record`, so the question gets a string of its own.
    auto asking = confirm(std::string(title.empty() ? std::string_view(id) : title));
    const bool accepted = co_await std::move(asking);
    if (!accepted) co_return std::nullopt;

    boost::json::object body;
    body["id"] = id;
    std::optional<boost::json::value> payload(std::move(body));
    auto joining = transport.request("POST", "/api/v1/communities/join", std::move(payload));
    boost::json::object joined = co_await std::move(joining);
    // The caller stores this record and opens it: it must be the community that was asked for.
    if (!isCommunity(joined, id)) invalid();
    co_return joined;
}

}  // namespace tavik::community_action
