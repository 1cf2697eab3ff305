#pragma once

#include <string>

namespace tavik {

// The message an attachment body belongs to. Its encryption binds the body to these values and to the
// attachment id, so a body cannot be moved to another chat, sender or recipient. Receivers rebuild it from
// the stored message record. Build it as a named variable before handing it to a coroutine (GCC 12 destroys
// brace-built temporaries inside a co_await expression twice).
struct AttachmentBinding {
    std::string server;  // server identity of the signed-in server
    std::string chatId;
    std::string senderId;
    std::string recipientId;
};

}  // namespace tavik
