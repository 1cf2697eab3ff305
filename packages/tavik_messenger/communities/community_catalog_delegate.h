#pragma once

// Paints the rows of the community catalogue: the kind's icon, the title on one line and the subtitle on up
// to three. Every row has the same height, so the view lays out thousands of rows without measuring them.

#include <QStyledItemDelegate>

class QListView;

namespace tavik {

class CommunityCatalogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kSubtitleLines = 3;

    // Sets `view` up for painted rows of one height (no widget per row).
    explicit CommunityCatalogDelegate(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of every row.
    static int rowHeight();
};

}  // namespace tavik
