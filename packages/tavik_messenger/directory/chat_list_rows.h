#pragma once

// The one source of the rows both chat lists show (the messenger's own and the edition's): which chats and
// contacts are listed and in what order, what each row is made of, and the cache that spares building again
// a row whose inputs did not change. Each list lays the values out as its own row (titles, marks, badges).

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/directory/directory_row.h"

namespace tavik {

class DirectoryController;

// What a chat row is made of; valid while the list is being built.
struct ChatRowValues {
    const std::string& key;
    const ChatEntry& entry;
    const std::string* contactName;  // the peer's name in the contacts; null when the peer is none of them
    bool pinned;
};

// What a contact row is made of.
struct ContactRowValues {
    const std::string& id;
    const std::string* name;  // the name given in the contacts; null for an id found otherwise
};

namespace chat_list_rows {

using ChatRowLayout = std::function<DirectoryRow(const ChatRowValues&)>;
using ContactRowLayout = std::function<DirectoryRow(const ContactRowValues&)>;

// The rows of the chats matching `query` that are archived (or not, as `archived` says), in the directory's
// order. With a cache, `layout` runs only for the rows whose values changed since the last call; the rows not
// listed this time leave the cache.
std::vector<DirectoryRow> chats(DirectoryController& directory, const std::string& query, bool archived,
                                const ChatRowLayout& layout, DirectoryRowCache* cache = nullptr);
// The rows of the contacts matching `query`, in the directory's order.
std::vector<DirectoryRow> contacts(DirectoryController& directory, const std::string& query,
                                   const ContactRowLayout& layout);

// The letter in a row's avatar: the title's first character as the user sees it, "?" for an empty title.
QString avatarLetter(const QString& title);

}  // namespace chat_list_rows
}  // namespace tavik
