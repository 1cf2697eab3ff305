#pragma once

// A text the user sent, from the moment Enter was pressed until its outbox entry is committed: what was
// typed, with its quote and switches, under the client message id chosen then. It is stored sealed with the
// drafts, so a restart finds it again and, by its id, sends it at most once.

#include <QString>
#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "tavik_messenger/conversation/reply_quote.h"

namespace tavik {

struct OutgoingText {
    std::string id;  // the client message id
    std::string key;  // the conversation
    std::string recipient;
    QString text;
    std::optional<ReplyQuote> quote;
    bool markdown = false;
    bool trim = false;
    bool signature = false;
    std::int64_t takenAtMs = 0;  // wall clock, milliseconds since the epoch

    // The stored form, without the conversation key (the drafts' map holds it).
    boost::json::object toJson() const;
    // TypeError or FormatError for anything but the stored form.
    static OutgoingText fromJson(std::string key, const boost::json::object& stored);

    // The text as it will read: wrapped in its quote when it has one.
    QString shownText() const;
    // The outbox entry as the timeline shows a pending one: the text as it will read (its quote around it),
    // sent by `userId`, not yet sealed.
    boost::json::object bubbleEntry(const std::string& userId, const std::string& chatId) const;
};

}  // namespace tavik
