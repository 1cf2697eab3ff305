#pragma once

// The chat list widget the chat screen keeps for its whole life: the messenger's DirectoryView or an
// edition's own list. The screen calls update() whenever the account's state may have changed; the list
// re-reads the directory then, and keeps its page, query, scroll position and current row.

#include <QWidget>

#include "tavik_messenger/directory/directory_actions.h"

namespace tavik {

class DirectoryList : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void update(const DirectoryActions& actions) = 0;
};

}  // namespace tavik
