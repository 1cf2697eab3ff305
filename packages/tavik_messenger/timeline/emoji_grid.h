#pragma once

// The cells of the emoji picker, painted by one widget: 464 buttons would cost more to make than the sheet is
// open. Arrow keys move the focused cell, Enter or Space chooses it, a click chooses the cell under it.

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace tavik {

class EmojiGrid : public QWidget {
    Q_OBJECT
public:
    EmojiGrid(std::vector<QString> entries, QWidget* parent = nullptr);

    std::function<void(const QString&)> onChosen;

    int columns() const;
    QRect cellRect(int index) const;
    int cellAt(const QPoint& point) const;
    int focusedCell() const { return focused_; }
    const std::vector<QString>& entries() const { return entries_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void choose(int index);

    std::vector<QString> entries_;
    int hovered_ = -1;
    int focused_ = 0;
};

}  // namespace tavik
