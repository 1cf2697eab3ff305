#include "tavik_messenger/directory/directory_row_model.h"

#include <QItemSelectionModel>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavik {

int DirectoryRowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const DirectoryRow* DirectoryRowModel::rowAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

int DirectoryRowModel::indexOf(const std::string& key) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].key == key) return static_cast<int>(i);
    return -1;
}

QVariant DirectoryRowModel::data(const QModelIndex& index, int role) const {
    const DirectoryRow* row = index.isValid() ? rowAt(index.row()) : nullptr;
    if (row == nullptr) return {};
    using namespace directory_row;
    switch (role) {
    case Qt::DisplayRole:
        return row->title;
    case Qt::ToolTipRole:
        // A tool tip takes markup as rich text: escape it and say so, so a title is shown as written.
        return row->menuButton ? QStringLiteral("<qt>") + row->menuTooltip.toHtmlEscaped() + QStringLiteral("</qt>")
                               : QVariant();
    case MenuTooltipRole:
        return row->menuButton ? row->menuTooltip : QVariant();
    case Qt::AccessibleTextRole:
        return row->badge.isEmpty() ? row->title + QStringLiteral(", ") + row->subtitle
                                    : row->title + QStringLiteral(", ") + row->subtitle +
                                          QStringLiteral(", ") + row->badge;
    case KeyRole:
        return QString::fromStdString(row->key);
    case SubtitleRole:
        return row->subtitle;
    case AvatarTextRole:
        return row->avatarText;
    case AvatarIconRole:
        return QString::fromStdString(row->avatarIcon);
    case BadgeRole:
        return row->badge;
    case PendingRole:
        return row->clock;
    case PinIconRole:
        return row->pinIcon;
    case BoldRole:
        return row->bold;
    default:
        return {};
    }
}

QHash<int, QByteArray> DirectoryRowModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(directory_row::KeyRole, "key");
    names.insert(directory_row::SubtitleRole, "subtitle");
    names.insert(directory_row::BadgeRole, "badge");
    return names;
}

void DirectoryRowModel::setRows(std::vector<DirectoryRow> next) {
    const auto sameKeys = [&] {
        if (rows_.size() != next.size()) return false;
        for (std::size_t i = 0; i < next.size(); ++i)
            if (rows_[i].key != next[i].key) return false;
        return true;
    };
    // The common refresh (a count or a subtitle changed) keeps every key in place: no maps needed.
    if (!sameKeys()) {
        // Views into `next`, which stays unchanged until the end of this block.
        std::unordered_map<std::string_view, std::size_t> wanted;
        wanted.reserve(next.size());
        for (std::size_t i = 0; i < next.size(); ++i) wanted.emplace(next[i].key, i);

        // 1. Remove the rows whose key is gone, from the bottom up, one call per contiguous run.
        for (int end = static_cast<int>(rows_.size()) - 1; end >= 0;) {
            if (wanted.contains(rows_[static_cast<std::size_t>(end)].key)) {
                --end;
                continue;
            }
            int first = end;
            while (first > 0 && !wanted.contains(rows_[static_cast<std::size_t>(first - 1)].key)) --first;
            beginRemoveRows({}, first, end);
            rows_.erase(rows_.begin() + first, rows_.begin() + end + 1);
            endRemoveRows();
            end = first - 1;
        }

        // 2. Append the new keys at the end; step 3 moves them to their place.
        std::unordered_set<std::string_view> present;
        present.reserve(rows_.size());
        for (const DirectoryRow& row : rows_) present.insert(row.key);
        std::vector<std::size_t> added;
        for (std::size_t i = 0; i < next.size(); ++i)
            if (!present.contains(next[i].key)) added.push_back(i);
        present.clear();  // its views into rows_ would not survive the appends
        if (!added.empty()) {
            const int first = static_cast<int>(rows_.size());
            beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
            for (std::size_t i : added) rows_.push_back(next[i]);
            endInsertRows();
        }

        // 3. Same keys now; a changed order is one layout change with the persistent indexes moved along.
        if (!sameKeys()) {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            const QModelIndexList before = persistentIndexList();
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex& old : before) {
                const std::string& key = rows_[static_cast<std::size_t>(old.row())].key;
                after.push_back(index(static_cast<int>(wanted.at(key)), old.column()));
            }
            wanted.clear();
            rows_ = std::move(next);
            changePersistentIndexList(before, after);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
            return;  // the layout change repaints the whole view
        }
    }

    // 4. Same order: repaint only the rows whose content changed, one signal per contiguous run.
    const int count = static_cast<int>(next.size());
    for (int i = 0; i < count;) {
        if (rows_[static_cast<std::size_t>(i)] == next[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < count &&
               !(rows_[static_cast<std::size_t>(last + 1)] == next[static_cast<std::size_t>(last + 1)]))
            ++last;
        for (int r = i; r <= last; ++r)
            rows_[static_cast<std::size_t>(r)] = std::move(next[static_cast<std::size_t>(r)]);
        emit dataChanged(index(i), index(last));
        i = last + 1;
    }
}

void markOpenRow(QAbstractItemView* view, const std::string& key) {
    auto* model = qobject_cast<DirectoryRowModel*>(view->model());
    QItemSelectionModel* selection = view->selectionModel();
    if (model == nullptr || selection == nullptr) return;
    const int row = key.empty() ? -1 : model->indexOf(key);
    if (row < 0) {
        if (selection->hasSelection()) selection->clearSelection();
        return;
    }
    const QModelIndex index = model->index(row);
    if (selection->isSelected(index) && selection->selectedIndexes().size() == 1) return;
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

}  // namespace tavik
