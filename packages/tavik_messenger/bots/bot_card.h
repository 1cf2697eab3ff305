#pragma once

// One bot in the bot list: its name, a subtitle with its webhook, chats, permissions and status lines, and a
// menu with edit, switch on/off, rotate and delete. A click on the card edits the bot. Names and addresses
// come from the server and are shown as plain text.
//
// Object names: "botCard.<bot id>" with "botCardTitle", "botCardSubtitle", "botCardMenu" and the menu's
// actions "botCardEdit", "botCardToggle", "botCardRotate", "botCardDelete".

#include <QAbstractButton>
#include <boost/json/object.hpp>

class QAction;
class QLabel;
class QToolButton;

namespace tavik {

class BotCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit BotCard(boost::json::object bot, QWidget* parent = nullptr);

    const boost::json::object& bot() const { return bot_; }
    QToolButton* menuButton() const { return menu_; }
    void retranslate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // "edit", "toggle", "rotate" or "delete".
    void chosen(const QString& action);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The subtitle with the webhook address shortened to the card's width.
    void fitSubtitle();

    boost::json::object bot_;
    QLabel* title_;
    QLabel* subtitle_;
    QToolButton* menu_;
    QAction* edit_;
    QAction* toggle_;
    QAction* rotate_;
    QAction* delete_;
};

}  // namespace tavik
