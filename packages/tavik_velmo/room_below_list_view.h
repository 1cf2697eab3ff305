#pragma once

// A list that scrolls on past its last row by a given room, so that a floating button over its lower
// corner never hides a row for good: each row, the last one included, can be scrolled clear of it.

#include <QListView>

namespace tavik::velmo {

class RoomBelowListView : public QListView {
    Q_OBJECT
public:
    explicit RoomBelowListView(int room, QWidget* parent = nullptr);

    int room() const { return room_; }

protected:
    void updateGeometries() override;

private:
    int room_;
};

}  // namespace tavik::velmo
