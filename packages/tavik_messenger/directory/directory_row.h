#pragma once

// One painted row of a chat or contact list, as the lists compute it from the directory: the model keeps
// these by key and the delegate paints them. No widget exists per row.

#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <Qt>

#include "tavik_messenger/directory/chat_entry.h"

namespace tavik {

struct DirectoryRow {
    std::string key;          // conversation key or contact id
    QString title;            // as shown (with the pin mark where a list uses one)
    QString subtitle;
    QString avatarText;       // the letter in the circle; unused when avatarIcon is set
    std::string avatarIcon;   // Material icon name in place of the letter (communities)
    bool bold = false;        // title in weight 700 (unread messages)
    bool pinIcon = false;     // small pin icon at the end
    QString badge;            // unread count as shown; empty: no badge
    bool unreadIcon = false;  // an unread icon before the badge
    bool clock = false;       // pending outgoing messages
    bool menuButton = false;  // a menu button at the end
    QString menuTooltip;

    friend bool operator==(const DirectoryRow&, const DirectoryRow&) = default;
};

// The chat rows of the last refresh by key, with what each was made from (the entry, the peer's contact name,
// the pin), so that a refresh builds only the rows whose inputs changed. Clear it when the language changes.
class DirectoryRowCache {
public:
    // The row made from these inputs last time, or null.
    const DirectoryRow* find(const std::string& key, const ChatEntry& entry, const std::string* contact,
                             bool pinned);
    void store(const std::string& key, const ChatEntry& entry, const std::string* contact, bool pinned,
               const DirectoryRow& row);
    // Forgets the rows neither found nor stored since the last sweep.
    void sweep();
    void clear() { slots_.clear(); }

private:
    struct Slot {
        ChatEntry entry;
        bool known = false;
        std::string contact;
        bool pinned = false;
        DirectoryRow row;
        std::uint64_t seen = 0;
    };
    std::unordered_map<std::string, Slot> slots_;
    std::uint64_t generation_ = 0;
};

namespace directory_row {

// Roles of the list models beside Qt::DisplayRole (title), Qt::ToolTipRole (the menu's tooltip, escaped:
// it may hold a peer's chat title) and Qt::AccessibleTextRole.
enum Role : int {
    KeyRole = Qt::UserRole + 1,  // QString: the row's key, for tests and the chat screen
    SubtitleRole,
    AvatarTextRole,
    AvatarIconRole,
    BadgeRole,
    PendingRole,
    PinIconRole,
    BoldRole,
    MenuTooltipRole,  // QString as written; invalid for a row without a menu button
};

// The first user-perceived character of `text`, upper-cased; "" for an empty text.
QString firstGrapheme(const QString& text);
// `pattern` (a language text read once for many rows) with every "{0}" replaced by `argument`.
QString withArgument(const QString& pattern, const QString& argument);
// Takes the unread marks (badge, icon, bold title) off the row of the conversation open beside the list:
// its unread messages are marked in the conversation itself, and are read as soon as the window has the
// focus.
void quietOpenRow(std::vector<DirectoryRow>& rows, const std::string& openKey);

}  // namespace directory_row
}  // namespace tavik
