#pragma once

// Paints the rows of DirectoryRowModel and turns clicks on them into the list's commands. One delegate per
// list view; it sets the view up for fixed-height painted rows (no widget per row).
//
// A left click opens the row, or its menu when it lands on the row's menu button; a right click, a long
// press (500 ms), the menu key and Shift+F10 ask for the row's menu or sheet; Enter opens the current row.

#include <QRgb>
#include <QStyledItemDelegate>

#include <string>

class QAbstractItemView;
class QTimer;

namespace tavik {

struct DirectoryRowStyle {
    int height = 72;
    int avatarRadius = 20;
    int avatarFontSize = 16;
    // A community icon sits inside the avatar circle (else it stands alone).
    bool iconInCircle = false;
    // Left inset of the divider under each row; negative: no divider.
    int dividerInset = -1;
    bool longPress = false;
};

class DirectoryRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    DirectoryRowDelegate(QAbstractItemView* view, DirectoryRowStyle style);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row's menu button sits inside the row's rectangle.
    static QRect menuButtonRect(const QRect& row);

signals:
    void rowActivated(const QString& key);
    // `globalPos`: where a pop-up menu should open.
    void menuRequested(const QString& key, const QPoint& globalPos);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void longPressed();

    QAbstractItemView* view_;
    DirectoryRowStyle style_;
    QTimer* longPress_;
    QString pressedKey_;
    QPoint pressedAt_;
    bool swallowRelease_ = false;
};

}  // namespace tavik
