#pragma once

// The loaded catalogue records behind the catalogue's list view, filtered by the local search. Each record
// keeps its lower-cased search text, made once when it arrives, so a keystroke only scans; the rows that
// match are one index vector, so the view lays out and paints only the rows on screen.

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "tavik_messenger/directory/directory_state.h"

namespace tavik {

class CommunityCatalogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Qt::DisplayRole is the title, Qt::AccessibleTextRole the title and the subtitle.
    enum Role : int {
        IdRole = Qt::UserRole + 1,  // QString: the record's id
        ChannelRole,                // bool
        SubtitleRole,               // QString: kind, member count and description (may hold line breaks)
        ItemRole,                   // int: the record's place in items()
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Appends records in the server's order; those that match the query become rows.
    void append(std::vector<ChatRecord> records);
    // The search text as typed: a record is a row when its lower-cased title, a space and its description
    // contain the lower-cased query; an empty query shows every record.
    void setQuery(const QString& query);
    // Rows are shown disabled (not chosen) while a community is being joined; the rows stay in place.
    void setEnabled(bool enabled);

    const std::vector<ChatRecord>& items() const { return items_; }
    // The record of a row, or null.
    const ChatRecord* recordAt(int row) const;

private:
    struct Entry {
        QString title;
        QString description;
        QString haystack;  // lower-cased "title description"
        bool channel = false;
    };
    bool matches(const Entry& entry) const;

    std::vector<ChatRecord> items_;
    std::vector<Entry> entries_;
    std::vector<int> shown_;
    QString query_;  // lower-cased
    bool enabled_ = true;
};

}  // namespace tavik
