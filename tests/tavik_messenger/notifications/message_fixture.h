/*
 * Builds the JSON records that the notification tests pass in: envelope() wraps a text as base64
 * content, and messageRecord() puts such content into a complete record.
 */
#pragma once

// Stored message records as the notifications receive them.

#include <boost/json.hpp>

#include <string>

#include "message_pipeline/core/base64.h"

namespace tavik::test {

// The bytes are encoded unchecked, so a test can also pass invalid UTF-8 here.
inline boost::json::object envelope(std::string_view text,
                                    std::string contentType = "text/plain; charset=utf-8") {
    return boost::json::object{{"version", 1},
                               {"content_type", contentType},
                               {"body", base64::encode(asBytes(text))},
                               {"transforms", boost::json::array{}}};
}

// The recipient and the sequence are fixed; tests alter a copy when they need other or missing
// keys.
inline boost::json::object messageRecord(std::string_view text, std::string id = "m1",
                                         std::string sender = "bob") {
    return boost::json::object{{"id", id},
                               {"sequence", 7},
                               {"sender_id", sender},
                               {"recipient_id", "alice"},
                               {"content", envelope(text)}};
}

}  // namespace tavik::test
