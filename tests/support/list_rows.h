#pragma once

// Finds and clicks the painted rows of the chat lists by their key (directory_row::KeyRole).
//
//     auto* list = find<QListView>(window, "velmoDirectory.chats");
//     clickRow(list, "@" + chatId);                     // opens the chat
//     clickRow(list, "bob", Qt::RightButton);           // opens the row's menu or sheet
//     clickRowAt(list, 0);                              // any list view: the first row

#include <QAbstractItemView>
#include <QStringList>
#include <QTest>

#include <string>

#include "tavik_messenger/directory/directory_row.h"

namespace tavik::test {

inline QModelIndex rowOfKey(QAbstractItemView* view, const std::string& key) {
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(directory_row::KeyRole).toString().toStdString() == key) return index;
    }
    return {};
}

inline QStringList rowKeys(QAbstractItemView* view) {
    QStringList keys;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row)
        keys << model->index(row, 0).data(directory_row::KeyRole).toString();
    return keys;
}

// Scrolls the row into view and clicks it at `at` (the row's centre when null). False when no row has
// the key.
inline bool clickRow(QAbstractItemView* view, const std::string& key, Qt::MouseButton button = Qt::LeftButton,
                     QPoint at = {}) {
    const QModelIndex index = rowOfKey(view, key);
    if (!index.isValid()) return false;
    view->scrollTo(index);
    const QPoint point = at.isNull() ? view->visualRect(index).center() : at;
    QTest::mouseClick(view->viewport(), button, Qt::NoModifier, point);
    return true;
}

// The texts (Qt::DisplayRole) of the rows the view's model shows now, top to bottom.
inline QStringList rowTexts(QAbstractItemView* view) {
    QStringList texts;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, 0).data().toString();
    return texts;
}

// Scrolls the `row`-th row into view and clicks its centre. False when there is no such row.
inline bool clickRowAt(QAbstractItemView* view, int row, Qt::MouseButton button = Qt::LeftButton) {
    const QModelIndex index = view->model()->index(row, 0);
    if (!index.isValid()) return false;
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), button, Qt::NoModifier, view->visualRect(index).center());
    return true;
}

// Presses the row, holds it for `holdMs` while the event loop turns, then lets go.
inline bool longPressRow(QAbstractItemView* view, const std::string& key, int holdMs = 700) {
    const QModelIndex index = rowOfKey(view, key);
    if (!index.isValid()) return false;
    view->scrollTo(index);
    const QPoint point = view->visualRect(index).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::qWait(holdMs);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, point);
    return true;
}

}  // namespace tavik::test
