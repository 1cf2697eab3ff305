/*
 * Turns the directory's chats and contacts into list rows. chats() walks the keys that match the
 * query, joins each with its entry and contact name, and asks the cache with these values before
 * it calls the layout. contacts() joins ids with names in the same way but lays out each row anew.
 */
#include "tavik_messenger/directory/chat_list_rows.h"

#include "tavik_messenger/directory/directory_controller.h"

namespace tavik::chat_list_rows {

std::vector<DirectoryRow> chats(DirectoryController& directory, const std::string& query, bool archived,
                                const ChatRowLayout& layout, DirectoryRowCache* cache) {
    // The row values point into these maps, so they stay held until the last layout has returned.
    const auto contacts = directory.contacts();
    const auto byKey = directory.chatByKey();
    const auto keys = directory.chatIds(query);
    std::vector<DirectoryRow> rows;
    rows.reserve(keys->size());
    for (const std::string& key : *keys) {
        if (directory.archived(key) != archived) continue;
        const auto found = byKey->find(key);
        if (found == byKey->end()) continue;
        const ChatEntry& entry = found->second;
        const auto contact = contacts->find(entry.peer);
        const std::string* contactName = contact == contacts->end() ? nullptr : &contact->second;
        const bool pinned = directory.pinned(key);
        if (cache != nullptr) {
            if (const DirectoryRow* kept = cache->find(key, entry, contactName, pinned)) {
                rows.push_back(*kept);
                continue;
            }
        }
        DirectoryRow row = layout(ChatRowValues{key, entry, contactName, pinned});
        if (cache != nullptr) cache->store(key, entry, contactName, pinned, row);
        rows.push_back(std::move(row));
    }
    // Runs after the loop, once the listed rows have gone through find() or store(). One cache
    // shared by the archived and the other list would lose the other list's rows at each call.
    if (cache != nullptr) cache->sweep();
    return rows;
}

std::vector<DirectoryRow> contacts(DirectoryController& directory, const std::string& query,
                                   const ContactRowLayout& layout) {
    const auto names = directory.contacts();
    const auto ids = directory.contactIds(query);
    std::vector<DirectoryRow> rows;
    rows.reserve(ids->size());
    for (const std::string& id : *ids) {
        const auto name = names->find(id);
        rows.push_back(layout(ContactRowValues{id, name == names->end() ? nullptr : &name->second}));
    }
    return rows;
}

QString avatarLetter(const QString& title) {
    const QString letter = directory_row::firstGrapheme(title);
    return letter.isEmpty() ? QStringLiteral("?") : letter;
}

}  // namespace tavik::chat_list_rows
