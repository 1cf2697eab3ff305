#pragma once

// The server's answers that the community screens read: a community's page (its record and members) and a
// page of the catalogue. Each reader takes all of a well-formed answer or refuses it with FormatError, so a
// screen never shows half an answer and a retry never adds the same communities twice.

#include <boost/json/object.hpp>

#include <string>
#include <vector>

#include "tavik_messenger/directory/directory_state.h"

namespace tavik {

struct CommunityMember {
    std::string userId;
    std::string role;
    friend bool operator==(const CommunityMember&, const CommunityMember&) = default;
};

namespace community_answers {

struct Info {
    ChatRecord chat;
    std::vector<CommunityMember> members;
    bool groupBotsEnabled = false;
};

// GET /api/v1/communities/info: a "chat" object and "members" of entries with a text "user_id" and, if
// given, a text "role"; "group_bots_enabled" is true only as the boolean true.
Info readInfo(const boost::json::object& answer);

struct CatalogPage {
    std::vector<ChatRecord> communities;
    std::string nextCursor;
    bool hasMore = false;
};

// GET /api/v1/communities: "communities" of objects and a text "next_cursor"; "has_more" as for the info.
// The records are moved out of `answer`.
CatalogPage readPage(boost::json::object& answer);

}  // namespace community_answers
}  // namespace tavik
