/*
 * Derives a chat's key and write permission from the entry's own fields alone.
 */
#include "tavik_messenger/directory/chat_entry.h"

namespace tavik {

std::string ChatEntry::key() const {
    return chatId.empty() ? peer : "@" + chatId;
}

bool ChatEntry::community() const {
    return type == "group" || type == "channel";
}

bool ChatEntry::canWrite() const {
    if (!community()) return true;
    if (viewerRole.empty()) return false;
    if (type == "group") return true;
    // Only the type "channel" is left at this point.
    return viewerRole == "owner" || viewerRole == "admin";
}

}  // namespace tavik
