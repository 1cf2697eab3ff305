#pragma once

// The content of the Velmo app bar's menu sheet: the title, then one row per command. An icon button
// becomes a row with its icon and tooltip, enabled exactly when it has an action; a popup menu becomes an
// expandable group ("tune" icon, the menu's tooltip) whose rows are its string entries (a check box for
// checkable ones, a chevron otherwise), enabled exactly when the menu is. Choosing a row closes the sheet,
// then runs the command.
//
// Object names: "actionsSheet.title", "actionsSheet.row.<n>" and "actionsSheet.group.<n>" (n: index in
// the action list), "actionsSheet.item.<value>".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <vector>

#include "tavik_messenger/presentation/app_bar_actions.h"
#include "tavik_messenger/ui/page_result.h"

namespace tavik::velmo {

class ActionsSheet : public QWidget {
    Q_OBJECT
public:
    ActionsSheet(const QString& title, const std::vector<AppBarAction>& actions, QWidget* parent = nullptr);

private:
    void addButton(int index, const IconAction& action);
    void addMenu(int index, const MenuAction& menu);
};

// Opens the sheet over the window of `context`, at most 80 % of its height.
QCoro::Task<ui::PageResult> showActionsSheet(QWidget* context, const QString& title,
                                             const std::vector<AppBarAction>& actions);

}  // namespace tavik::velmo
