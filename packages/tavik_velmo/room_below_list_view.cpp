#include "tavik_velmo/room_below_list_view.h"

#include <QScrollBar>

namespace tavik::velmo {

RoomBelowListView::RoomBelowListView(int room, QWidget* parent) : QListView(parent), room_(room) {
    // The room is in pixels, so the scroll bar counts pixels too.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

void RoomBelowListView::updateGeometries() {
    QListView::updateGeometries();
    if (model() == nullptr || model()->rowCount(rootIndex()) == 0) return;
    // Only where the rows reach the bottom: a short list that ends above the button needs no room.
    const QRect last = visualRect(model()->index(model()->rowCount(rootIndex()) - 1, 0, rootIndex()));
    const int contentBottom = last.bottom() + 1 + verticalScrollBar()->value();
    const int needed = contentBottom + room_ - viewport()->height();
    if (needed > verticalScrollBar()->maximum()) verticalScrollBar()->setMaximum(needed);
}

}  // namespace tavik::velmo
