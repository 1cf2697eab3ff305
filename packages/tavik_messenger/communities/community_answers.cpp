/*
 * Turns parsed JSON answers into typed values. Both readers check the required fields, throw
 * FormatError at the first wrong one and fill a local result, so the caller gets no partial value
 * from a refused answer.
 */
#include "tavik_messenger/communities/community_answers.h"

#include <boost/json/array.hpp>

#include "message_pipeline/core/errors.h"

namespace tavik::community_answers {

namespace bj = boost::json;

Info readInfo(const bj::object& answer) {
    const auto* chat = answer.if_contains("chat");
    const auto* members = answer.if_contains("members");
    if (chat == nullptr || !chat->is_object() || members == nullptr || !members->is_array())
        throw FormatError("Invalid community info");
    Info info;
    info.chat = chat->get_object();
    for (const bj::value& item : members->get_array()) {
        const auto* entry = item.if_object();
        const auto* userId = entry != nullptr ? entry->if_contains("user_id") : nullptr;
        const auto* role = entry != nullptr ? entry->if_contains("role") : nullptr;
        // An entry that is no object leaves userId null and is refused here too; a missing role is
        // allowed and becomes empty text.
        if (userId == nullptr || !userId->is_string() || (role != nullptr && !role->is_string()))
            throw FormatError("Invalid community info");
        info.members.push_back({std::string(userId->get_string()),
                                role != nullptr ? std::string(role->get_string()) : std::string()});
    }
    const auto* bots = answer.if_contains("group_bots_enabled");
    // A missing flag or one of another type counts as false and does not refuse the answer, unlike
    // the fields above.
    info.groupBotsEnabled = bots != nullptr && bots->is_bool() && bots->get_bool();
    return info;
}

CatalogPage readPage(bj::object& answer) {
    auto* list = answer.if_contains("communities");
    const auto* cursor = answer.if_contains("next_cursor");
    // next_cursor is required on the last page too, even when has_more is false.
    if (list == nullptr || !list->is_array() || cursor == nullptr || !cursor->is_string())
        throw FormatError("Invalid community catalog");
    CatalogPage page;
    page.communities.reserve(list->get_array().size());
    for (bj::value& item : list->get_array()) {
        if (!item.is_object()) throw FormatError("Invalid community catalog");
        // Moving spares a copy of each record, which is why answer is not const.
        page.communities.push_back(std::move(item.get_object()));
    }
    page.nextCursor = std::string(cursor->get_string());
    const auto* more = answer.if_contains("has_more");
    page.hasMore = more != nullptr && more->is_bool() && more->get_bool();
    return page;
}

}  // namespace tavik::community_answers
