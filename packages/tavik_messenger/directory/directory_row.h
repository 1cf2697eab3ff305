#pragma once

// One painted row of a chat or contact list, as the lists compute it from the directory: the model keeps
// these by key and the delegate paints them. No widget exists per row.

#include <QString>

#include <cstdint>
#include <string>

#include <Qt>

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

}  // namespace directory_row
}  // namespace tavik
