#pragma once

// The chat screen's app bar when no edition presentation is in scope: a back button while a conversation is
// in front (not root), two lines naming the account ("Tavik · " + user id over the status), and the
// commands as icon buttons and popup menus in their given order. Commands that do not fit beside a readable
// title move, from the end, into one overflow menu. update() reuses its buttons, so a refresh of the screen
// does not rebuild the bar.
//
// Object names: "chatAppBar", "chatAppBar.back", "chatAppBar.title", "chatAppBar.status", "chatAppBar.overflow",
// and each command "chatAppBar." + its icon name (the icons of one list are distinct).

#include <QWidget>

#include <string>
#include <vector>

#include "tavik_messenger/presentation/messenger_presentation.h"

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace tavik {

namespace ui {
class ElidedLabel;
}

class PlainChatAppBar : public QWidget {
    Q_OBJECT
public:
    explicit PlainChatAppBar(QWidget* parent = nullptr);

    // The request's title and subtitle are not used: this bar always names the account.
    void update(const AppBarRequest& request, const std::string& userId, const QString& status);

    // Opens the popup menu of the command at `index` as a click does (for tests and keyboard users).
    QMenu* openMenu(int index);
    // Opens the overflow menu as a click does; null while every command fits.
    QMenu* openOverflow();
    // How many commands are shown as buttons now; the rest are in the overflow menu.
    int shownCommands() const { return shown_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void press(int index);
    void fit();
    void fillMenu(QMenu* menu, const MenuAction& action);
    void retranslate();

    std::vector<AppBarAction> actions_;
    std::function<void()> onBack_;
    QToolButton* back_;
    ui::ElidedLabel* title_;
    ui::ElidedLabel* status_;
    QHBoxLayout* commandRow_;
    std::vector<QToolButton*> buttons_;
    QToolButton* overflow_;
    int shown_ = 0;
    QMenu* menu_ = nullptr;
};

}  // namespace tavik
