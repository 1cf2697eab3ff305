/*
 * Draws a chat's top bar from an AppBarRequest: back button, title with status, and a row of
 * command buttons. update() copies the actions and reuses a growing pool of buttons in which
 * button i stands for actions_[i]. fit() then decides how many of them have room, and the rest are
 * reached through the overflow menu. press(), openMenu() and openOverflow() look commands up in
 * actions_ by index, so the pool, actions_ and shown_ have to stay in step.
 */
#include "tavik_messenger/chat/plain_chat_app_bar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr int kBarHeight = 64;
// The title keeps at least this much room before commands move into the overflow menu.
constexpr int kTitleMinWidth = 120;

}  // namespace

// commandRow_ is made without a parent and gets its owner when it is added to the row below.
PlainChatAppBar::PlainChatAppBar(QWidget* parent)
    : QWidget(parent),
      back_(ui::makeIconButton("arrow_back", {}, this)),
      title_(new ui::ElidedLabel(ui::TextStyle::TitleMedium, this)),
      status_(new ui::ElidedLabel(ui::TextStyle::BodySmall, this)),
      commandRow_(new QHBoxLayout),
      overflow_(ui::makeIconButton("menu", {}, this)) {
    setObjectName(QStringLiteral("chatAppBar"));
    ui::setSurface(this, "bar");
    setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ui::spacing::kXs, 0, ui::spacing::kXs, 0);
    row->setSpacing(ui::spacing::kXs);

    back_->setObjectName(QStringLiteral("chatAppBar.back"));
    // Hidden until update() says that this screen is not the root.
    back_->hide();
    connect(back_, &QToolButton::clicked, this, [this] {
        if (onBack_) onBack_();
    });
    row->addWidget(back_);
    row->addSpacing(ui::spacing::kS);

    title_->setObjectName(QStringLiteral("chatAppBar.title"));
    status_->setObjectName(QStringLiteral("chatAppBar.status"));
    status_->setColorRole(QPalette::PlaceholderText);
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    // The stretches above and below keep the title centred in the fixed height, with or without a
    // status line.
    titles->addStretch(1);
    titles->addWidget(title_);
    titles->addWidget(status_);
    titles->addStretch(1);
    row->addLayout(titles, 1);

    commandRow_->setContentsMargins(0, 0, 0, 0);
    commandRow_->setSpacing(0);
    row->addLayout(commandRow_);
    overflow_->setObjectName(QStringLiteral("chatAppBar.overflow"));
    overflow_->hide();
    connect(overflow_, &QToolButton::clicked, this, &PlainChatAppBar::openOverflow);
    row->addWidget(overflow_);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &PlainChatAppBar::retranslate);
    retranslate();
}

// Can be called any number of times. The actions are stored before the buttons are touched, since
// the loops below and fit() work from actions_.
void PlainChatAppBar::update(const AppBarRequest& request, const std::string& userId, const QString& status) {
    onBack_ = request.onBack;
    back_->setVisible(!request.isRoot);
    title_->setText(QStringLiteral("Tavik · ") + QString::fromStdString(userId));
    status_->setText(status);
    status_->setVisible(!status.isEmpty());

    actions_ = request.actions;
    // The pool only grows. After four actions and then two, buttons 2 and 3 remain but are hidden,
    // ready for a longer list.
    while (buttons_.size() < actions_.size()) {
        const int index = static_cast<int>(buttons_.size());
        // The icon is only a first value; the loop below replaces it in this same call.
        auto* button = ui::makeIconButton("more_vert", {}, this);
        // The button looks its command up when pressed, so a later update() rewires it without a reconnect.
        connect(button, &QToolButton::clicked, this, [this, index] { press(index); });
        commandRow_->addWidget(button);
        buttons_.push_back(button);
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        QToolButton* button = buttons_[i];
        if (i >= actions_.size()) {
            button->hide();
            continue;
        }
        std::string icon;
        QString tooltip;
        bool enabled = true;
        if (const auto* action = std::get_if<IconAction>(&actions_[i])) {
            icon = action->icon;
            tooltip = action->tooltip;
            // A command without a callback is still shown, but disabled.
            enabled = static_cast<bool>(action->onPressed);
        } else {
            const auto& menu = std::get<MenuAction>(actions_[i]);
            icon = menu.icon;
            tooltip = menu.tooltip;
            enabled = menu.enabled;
        }
        // The object name follows the icon, so a reused button is found under the name of its
        // present command.
        button->setObjectName(QStringLiteral("chatAppBar.") + QString::fromStdString(icon));
        button->setIcon(ui::icon(icon));
        button->setToolTip(tooltip);
        button->setAccessibleName(tooltip);
        button->setEnabled(enabled);
    }
    // Needed here as well as on resize: the number of actions or the back button may have changed
    // while the width did not.
    fit();
}

void PlainChatAppBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

// Counts how many buttons fit beside the title. With step 40 and room 150, three commands need 120
// and all show. Five need 200, so 150 / 40 - 1 = 2 show and the third place goes to the overflow
// button. With very little or negative room the result is held at 0.
void PlainChatAppBar::fit() {
    const int count = static_cast<int>(actions_.size());
    const int step = overflow_->sizeHint().width();
    const QMargins margins = layout()->contentsMargins();
    int room = width() - margins.left() - margins.right() - kTitleMinWidth - ui::spacing::kM;
    // isVisibleTo() tells whether the button would show once the bar does, so the sum is also
    // right before the bar is on screen.
    if (back_->isVisibleTo(this)) room -= back_->sizeHint().width() + ui::spacing::kXs;
    int shown = count;
    if (count * step > room) shown = std::max(0, room / step - 1);  // one place for the overflow button
    // Kept for openOverflow(), which lists the actions from this index on.
    shown_ = shown;
    // Runs over the whole pool; as shown never exceeds the number of actions, leftover buttons
    // stay hidden.
    for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) buttons_[static_cast<std::size_t>(i)]->setVisible(i < shown);
    overflow_->setVisible(shown < count);
}

// Returns null when every action has its own button. The menu is made on first use, shared with
// openMenu() and refilled at each opening.
QMenu* PlainChatAppBar::openOverflow() {
    if (shown_ >= static_cast<int>(actions_.size())) return nullptr;
    if (menu_ == nullptr) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("chatAppBar.menu"));
    }
    menu_->clear();
    for (std::size_t i = static_cast<std::size_t>(shown_); i < actions_.size(); ++i) {
        if (const auto* action = std::get_if<IconAction>(&actions_[i])) {
            QAction* entry = menu_->addAction(ui::icon(action->icon), action->tooltip);
            entry->setEnabled(static_cast<bool>(action->onPressed));
            // The command is copied into the handler, so an update() while the menu is open does
            // not change what the entry runs.
            connect(entry, &QAction::triggered, this, [command = action->onPressed] {
                if (command) command();
            });
        } else {
            const auto& menu = std::get<MenuAction>(actions_[i]);
            QMenu* sub = menu_->addMenu(ui::icon(menu.icon), menu.tooltip);
            sub->setEnabled(menu.enabled);
            fillMenu(sub, menu);
        }
    }
    // popup() returns at once, unlike exec(), so the caller gets the menu while it is still open.
    menu_->popup(overflow_->mapToGlobal(QPoint(0, overflow_->height())));
    return menu_;
}

// Returns null for an index out of range, for a plain icon command and for a disabled menu.
QMenu* PlainChatAppBar::openMenu(int index) {
    if (index < 0 || index >= static_cast<int>(actions_.size())) return nullptr;
    const auto* action = std::get_if<MenuAction>(&actions_[static_cast<std::size_t>(index)]);
    if (action == nullptr || !action->enabled) return nullptr;
    if (menu_ == nullptr) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("chatAppBar.menu"));
    }
    menu_->clear();
    fillMenu(menu_, *action);
    // The index is valid for buttons_ too, because update() grows the pool to at least the number
    // of actions.
    QToolButton* button = buttons_[static_cast<std::size_t>(index)];
    menu_->popup(button->mapToGlobal(QPoint(0, button->height())));
    return menu_;
}

// Used for a menu under its own button and for a submenu of the overflow menu.
void PlainChatAppBar::fillMenu(QMenu* menu, const MenuAction& action) {
    // The callback is copied: an update() while the menu is open must not change what a choice does.
    const auto onSelected = action.onSelected;
    // The entries are asked for at each opening, so check marks and texts are current. Without an
    // items function the menu stays empty.
    for (const MenuEntry& entry : action.items ? action.items() : std::vector<MenuEntry>{}) {
        if (std::holds_alternative<MenuDivider>(entry)) {
            menu->addSeparator();
            continue;
        }
        const auto& item = std::get<MenuItem>(entry);
        QAction* choice = menu->addAction(item.text);
        choice->setData(item.value);
        choice->setCheckable(item.checkable);
        choice->setChecked(item.checked);
        // The value is captured by copy, because the list of entries is gone once the loop ends.
        connect(choice, &QAction::triggered, this, [onSelected, value = item.value] {
            if (onSelected) onSelected(value);
        });
    }
}

void PlainChatAppBar::press(int index) {
    // A button keeps its index for life, so the index is checked against the present, perhaps
    // shorter, list.
    if (index >= static_cast<int>(actions_.size())) return;
    if (const auto* action = std::get_if<IconAction>(&actions_[static_cast<std::size_t>(index)])) {
        // A copy: the command may refresh the screen, which replaces actions_ under it.
        const auto command = action->onPressed;
        if (command) command();
    } else {
        openMenu(index);
    }
}

// Covers only the bar's own two buttons. The tooltips of the commands arrive finished in the
// request and change with the next update().
void PlainChatAppBar::retranslate() {
    back_->setToolTip(l10n::tr("s082"));
    back_->setAccessibleName(back_->toolTip());
    // The edition's menu button says the same thing; its text is shared.
    overflow_->setToolTip(l10n::tr("velmo_menu"));
    overflow_->setAccessibleName(overflow_->toolTip());
}

}  // namespace tavik
