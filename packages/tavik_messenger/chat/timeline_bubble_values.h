#pragma once

// What the chat screen hands each message view beyond the message itself: who it is labelled as, and which
// of reply, report and block it offers. Pure functions over the message and the open entry.

#include <QString>
#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <string>

#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/safety/safety_report.h"

namespace tavik {

class DirectoryController;

namespace timeline_bubble_values {

struct Situation {
    ChatEntry entry;       // the open entry
    std::string userId;    // the signed-in user
};

// `safety_deleted_user` for a message of a deleted sender (any chat); the entry's title in a channel; the
// sender's name in a group; none otherwise. `name` gives a user's display name.
std::optional<QString> senderLabel(const boost::json::object& message, const Situation& situation,
                                   const std::function<std::string(const std::string&)>& name);
bool offersReply(const boost::json::object& message, bool pending, const Situation& situation);
bool offersBlock(const boost::json::object& message, bool pending, const Situation& situation);
// None for an outbox item; else the report of the message by its id (its "_id" without one) and sender, with
// the AI mark when a bot sent it.
std::optional<safety_ui::ReportTarget> reportTarget(const boost::json::object& message, bool pending);

}  // namespace timeline_bubble_values
}  // namespace tavik
