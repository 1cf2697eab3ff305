#pragma once

// The composer's emoji sheet: a fixed table of 464 emoji in a grid of cells at most 56 px wide and 48 px high;
// a tap (or Enter on the focused cell) closes the sheet with that entry, whole (selectors and joiners
// included).

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>

class QScrollArea;

namespace tavik {

class EmojiGrid;

class MessageEmojiPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCount = 464;
    static constexpr int kMaxCellWidth = 56;
    static constexpr int kCellHeight = 48;
    static constexpr int kFontPixels = 26;

    // The table, in order (UTF-8).
    static const std::array<std::string_view, kCount>& emoji();
    // The smallest column count that keeps every cell at most 56 px wide.
    static int columnsFor(int width);

    explicit MessageEmojiPicker(QWidget* parent = nullptr);

    EmojiGrid* grid() const { return grid_; }
    QSize sizeHint() const override;
    // The sheet sizes by height-for-width where a widget offers it; the wrapping title would make that the
    // whole grid's height, capped by the sheet, instead of half the window.
    bool hasHeightForWidth() const override { return false; }

    // Opens the picker in a bottom sheet over the window of `context`; the chosen entry, or none when the
    // sheet was dismissed.
    static QCoro::Task<std::optional<QString>> pick(QWidget* context);

private:
    void retranslate();

    QWidget* title_;
    QScrollArea* scroll_;
    EmojiGrid* grid_;
};

}  // namespace tavik
