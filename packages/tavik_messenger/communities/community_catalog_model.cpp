/*
 * Holds the catalogue's records and offers the view those that match the query. items_ and
 * entries_ run in parallel, an entry keeping the title, description and lowered search text
 * derived from its record, and shown_ lists the matching positions in ascending order. A view row
 * therefore goes through shown_ to reach its record. append() adds to these lists, while
 * setQuery() rebuilds only shown_.
 */
#include "tavik_messenger/communities/community_catalog_model.h"

#include <utility>

#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

// Three lines never show more of a description; a server's megabyte is not formatted on every paint.
constexpr qsizetype kShownDescription = 1024;

QString shownDescription(const QString& description) {
    if (description.size() <= kShownDescription) return description;
    QString cut = description.left(kShownDescription);
    // A cut between the halves of a surrogate pair would leave half a character, so the text then
    // ends at 1023 units.
    if (cut.back().isHighSurrogate()) cut.chop(1);
    return cut;
}

}  // namespace

int CommunityCatalogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

const ChatRecord* CommunityCatalogModel::recordAt(int row) const {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return nullptr;
    // Points into items_, so it must not be kept across append(), which may move the records.
    return &items_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(row)])];
}

QVariant CommunityCatalogModel::data(const QModelIndex& index, int role) const {
    const ChatRecord* record = recordAt(index.isValid() ? index.row() : -1);
    if (record == nullptr) return {};
    // recordAt() has already checked the row, so it is in range here.
    const int item = shown_[static_cast<std::size_t>(index.row())];
    const Entry& entry = entries_[static_cast<std::size_t>(item)];
    // The subtitle is formatted when asked for: only rows on screen are, and a language change needs nothing.
    const auto subtitle = [&] {
        return l10n::tr("s336", {l10n::tr(entry.channel ? "s190" : "s191"), community_record::memberCount(*record),
                                 shownDescription(entry.description)});
    };
    switch (role) {
        case Qt::DisplayRole:
            return entry.title;
        case Qt::AccessibleTextRole:
            return entry.title + QLatin1Char('\n') + subtitle();
        case IdRole:
            return QString::fromStdString(community_record::id(*record));
        case ChannelRole:
            return entry.channel;
        case SubtitleRole:
            return subtitle();
        case ItemRole:
            // The position in items_, which a new query does not change, unlike the row.
            return item;
        default:
            return {};
    }
}

Qt::ItemFlags CommunityCatalogModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return enabled_ ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool CommunityCatalogModel::matches(const Entry& entry) const {
    return query_.isEmpty() || entry.haystack.contains(query_);
}

void CommunityCatalogModel::append(std::vector<ChatRecord> records) {
    std::vector<int> added;
    items_.reserve(items_.size() + records.size());
    entries_.reserve(entries_.size() + records.size());
    for (ChatRecord& record : records) {
        Entry entry;
        entry.title = community_record::title(record);
        entry.description = community_record::description(record);
        // The whole description is searched, including what lies past the displayed cut, so a row
        // can match on text it does not show.
        entry.haystack = (entry.title + QLatin1Char(' ') + entry.description).toLower();
        entry.channel = community_record::isChannel(record);
        // items_.size() is the position this record is about to take. With 5 items, 2 of them
        // shown, and the last two of 3 new ones matching, added becomes 6 and 7 and rows 2 to 3
        // are inserted.
        if (matches(entry)) added.push_back(static_cast<int>(items_.size()));
        items_.push_back(std::move(record));
        entries_.push_back(std::move(entry));
    }
    if (added.empty()) return;
    const int first = static_cast<int>(shown_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    shown_.insert(shown_.end(), added.begin(), added.end());
    endInsertRows();
}

void CommunityCatalogModel::setQuery(const QString& query) {
    const QString lowered = query.toLower();
    if (lowered == query_) return;
    query_ = lowered;
    std::vector<int> shown;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (matches(entries_[i])) shown.push_back(static_cast<int>(i));
    }
    // An unchanged list skips the reset, which would clear the view's selection.
    if (shown == shown_) return;
    beginResetModel();
    shown_ = std::move(shown);
    endResetModel();
}

void CommunityCatalogModel::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // flags() depends on enabled_, so the whole shown range is announced; an empty list has no
    // first or last index to give.
    if (!shown_.empty()) emit dataChanged(index(0), index(static_cast<int>(shown_.size()) - 1));
}

}  // namespace tavik
