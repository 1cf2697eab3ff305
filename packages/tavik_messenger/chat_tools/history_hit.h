#pragma once

// One message found by the history search: the conversation it belongs to, the history message as the
// server sent it and the text the result list shows.

#include <QString>
#include <boost/json/object.hpp>

#include <cstdint>

#include "tavik_messenger/directory/chat_entry.h"

namespace tavik {

struct HistoryHit {
    ChatEntry chat;
    boost::json::object message;
    QString text;

    // The message's "sequence"; the scanner only keeps messages whose sequence is an integer.
    std::int64_t sequence() const { return message.at("sequence").to_number<std::int64_t>(); }
};

}  // namespace tavik
