#pragma once

// One entry of the timeline as a column: the day chip when the date changes, the unread divider at the first
// unread message, and the entry's view from the item builder. Object name "timeline.item"; the chip is
// "timeline.dayChip", the divider "timeline.unreadDivider". Heights follow the width (heightForWidth).
// Chip and divider are made when first shown: most entries have neither, and a scroll frame that takes in a
// page builds many entries at once.

#include <QDate>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace tavik {

class TimelineItem : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `view` (may be null: an empty entry).
    TimelineItem(QWidget* view, QWidget* parent = nullptr);

    // Shows the chip for `day` (none: no chip) and the divider; rebuilds nothing else.
    void setHeader(std::optional<QDate> day, bool unreadDivider);
    // Replaces the entry's view.
    void setView(QWidget* view);
    QWidget* view() const { return view_; }

    // Distance from the item's top to the top of the entry's view at this width.
    int viewTop() const;
    int heightAt(int width) const;
    void retranslate();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return heightAt(width); }

private:
    void makeChip();
    void makeDivider();
    bool chipShown() const;
    bool dividerShown() const;

    QVBoxLayout* column_;
    QWidget* chipRow_ = nullptr;
    QLabel* chip_ = nullptr;
    QLabel* divider_ = nullptr;
    QWidget* view_ = nullptr;
    std::optional<QDate> day_;
};

}  // namespace tavik
