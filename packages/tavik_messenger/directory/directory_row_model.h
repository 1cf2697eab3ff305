#pragma once

// The list model behind both chat lists. setRows() takes the new rows and changes the model by key: rows
// whose content changed get dataChanged, rows that went are removed, new ones inserted, and a changed order
// is one layout change that carries the persistent indexes along. So the view keeps its scroll position
// and its current row across refreshes, and an unchanged row is never repainted.

#include <QAbstractItemView>
#include <QAbstractListModel>

#include <string>
#include <vector>

#include "tavik_messenger/directory/directory_row.h"

namespace tavik {

class DirectoryRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<DirectoryRow> rows);
    const std::vector<DirectoryRow>& rows() const { return rows_; }
    // The row at `row`, or null outside the model.
    const DirectoryRow* rowAt(int row) const;
    // The index of the row with this key, or -1.
    int indexOf(const std::string& key) const;

private:
    std::vector<DirectoryRow> rows_;
};

// Marks the row of `key` in `view` (a view of a DirectoryRowModel) as its one selected and current row, or
// selects nothing when `key` is empty or not listed: the highlight follows the open conversation, however it
// was opened.
void markOpenRow(QAbstractItemView* view, const std::string& key);

}  // namespace tavik
