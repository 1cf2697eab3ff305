/*
 * Holds the row cache and small text and row helpers. For one refresh a caller asks find() about a
 * chat, calls store() when that gave null, and calls sweep() last; slots_ and generation_ carry
 * the state between these calls.
 */
#include "tavik_messenger/directory/directory_row.h"

#include <QTextBoundaryFinder>

namespace tavik {

QString directory_row::firstGrapheme(const QString& text) {
    if (text.isEmpty()) return {};
    // Two ASCII characters (other than CR LF) always part between them: no boundary finder needed.
    if (text.size() == 1 || (text[0].unicode() < 0x80 && text[1].unicode() < 0x80 && text[0] != u'\r'))
        return text.left(1).toUpper();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary() gives -1 when it finds no boundary; one code unit is taken then.
    return text.left(end > 0 ? end : 1).toUpper();
}

const DirectoryRow* DirectoryRowCache::find(const std::string& key, const ChatEntry& entry,
                                            const std::string* contact, bool pinned) {
    const auto it = slots_.find(key);
    if (it == slots_.end()) return nullptr;
    Slot& slot = it->second;
    // known keeps a chat without a contact apart from one whose contact name is empty.
    if (slot.pinned != pinned || slot.known != (contact != nullptr) || (contact && slot.contact != *contact) ||
        !(slot.entry == entry))
        return nullptr;
    // Without this stamp the next sweep() would drop the row although it is in use.
    slot.seen = generation_;
    // Points into slots_, so it must not be used after a sweep() or clear() that drops the slot.
    return &slot.row;
}

void DirectoryRowCache::store(const std::string& key, const ChatEntry& entry, const std::string* contact,
                              bool pinned, const DirectoryRow& row) {
    Slot& slot = slots_[key];
    slot.entry = entry;
    slot.known = contact != nullptr;
    slot.contact = contact ? *contact : std::string();
    slot.pinned = pinned;
    slot.row = row;
    slot.seen = generation_;
}

void DirectoryRowCache::sweep() {
    std::erase_if(slots_, [this](const auto& item) { return item.second.seen != generation_; });
    // With generation_ at 5, rows stamped 5 stay, and they need the stamp 6 to outlast the next
    // sweep.
    ++generation_;
}

QString directory_row::withArgument(const QString& pattern, const QString& argument) {
    QString text = pattern;
    // One pass, so an argument that itself holds "{0}" stays as written.
    static const QString placeholder = QStringLiteral("{0}");
    qsizetype at = 0;
    while ((at = text.indexOf(placeholder, at)) >= 0) {
        text.replace(at, placeholder.size(), argument);
        at += argument.size();
    }
    return text;
}

// Leaves the clock and the pin alone, and changes nothing when the key is not listed.
void directory_row::quietOpenRow(std::vector<DirectoryRow>& rows, const std::string& openKey) {
    if (openKey.empty()) return;
    for (DirectoryRow& row : rows) {
        if (row.key != openKey) continue;
        row.badge.clear();
        row.unreadIcon = false;
        row.bold = false;
        return;
    }
}

}  // namespace tavik
