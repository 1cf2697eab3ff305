/*
 * Builds the content widgets of the chat screen's questions, shows each on a surface and turns the
 * way it closed into a typed answer. A button closes its surface with a value through
 * ui::closeSurface(), the awaiting coroutine resumes with a PageResult, and ui::resultAs() reads
 * the value back. The type given to closeSurface() therefore has to match the one asked for after
 * the await. A surface that closes without such a value yields the harmless default: no choice, or
 * no. The deletion question leaves its widgets to ui::confirm(), and the notification dialog
 * returns nothing.
 */
#include "tavik_messenger/chat/chat_dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

#include "tavik_messenger/chat/notification_settings_dialog.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {
namespace {

// Button texts read '&' as a shortcut mark; names and titles from outside must show it as typed.
QString literalButtonText(QString text) {
    // "R&D" becomes "R&&D", which the button draws as "R&D"; unescaped it would show "RD" and make
    // D a shortcut.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The escaped text is only for drawing; the accessible name gets the original, or a screen reader
// could be given the doubled "&&". Auto-default is off because inside a QDialog Enter could
// otherwise press an entry that was never chosen.
QPushButton* listEntry(const QString& text, const QString& name, QWidget* parent) {
    QPushButton* entry = ui::makeButton(ui::ButtonVariant::Text, literalButtonText(text), parent);
    entry->setObjectName(name);
    entry->setAccessibleName(text);
    entry->setAutoDefault(false);
    entry->setStyleSheet(QStringLiteral("text-align: left;"));
    return entry;
}

}  // namespace

QString protectionLabel(const std::string& mode) {
    if (mode == "otp") return QStringLiteral("OTP");
    if (mode == "dh") return QStringLiteral("DH");
    // An empty or unknown mode also ends here and gets the plain label, so a new mode needs its
    // own case above to be told apart.
    return l10n::tr(mode == "cloud" ? "s060" : "s061");
}

std::vector<ChatEntry> contactConversations(DirectoryController& directory, const std::string& contactId) {
    std::vector<ChatEntry> found;
    // The entries are copied, so the result stays valid when the directory's list changes later.
    // No match gives an empty vector, and the chooser then offers only the new-chat entry.
    for (const ChatEntry& entry : *directory.chats()) {
        if (entry.peer == contactId) found.push_back(entry);
    }
    return found;
}

QCoro::Task<ContactChoice> chooseContactConversation(QWidget* context,
                                                     std::shared_ptr<DirectoryController> directory,
                                                     std::string contactId) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("contactConversations"));
    list->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kXs);
    for (const ChatEntry& entry : contactConversations(*directory, contactId)) {
        // A conversation without a title shows the contact's id instead: mode "dh", an empty title
        // and the id "u7" give "DH · u7".
        const std::string& shown = entry.title.empty() ? contactId : entry.title;
        const QString text = protectionLabel(entry.mode) + QStringLiteral(" · ") + QString::fromStdString(shown);
        const std::string key = entry.key();
        QPushButton* button =
            listEntry(text, QStringLiteral("contactConversation.") + QString::fromStdString(key), list);
        // The key is captured by value because the loop's string ends with each pass, long before
        // a click. With the list as context object, the connection ends when the list is
        // destroyed.
        QObject::connect(button, &QPushButton::clicked, list, [list, key] {
            ui::closeSurface(list, ContactChoice{ContactChoice::Kind::Conversation, key});
        });
        layout->addWidget(button);
    }
    QPushButton* newChat = listEntry(l10n::tr("s062"), QStringLiteral("contactNewChat"), list);
    QObject::connect(newChat, &QPushButton::clicked, list,
                     [list] { ui::closeSurface(list, ContactChoice{ContactChoice::Kind::NewChat, {}}); });
    layout->addWidget(newChat);

    const QString title = QString::fromStdString(directory->name(contactId));
    auto showing = ui::showAdaptive(context, list, {.title = title, .dismiss = ui::Dismiss::Always});
    const ui::PageResult result = co_await std::move(showing);
    // Only the entry buttons close the surface with a ContactChoice; otherwise the default one is
    // returned, with Kind::None and an empty key.
    co_return ui::resultAs<ContactChoice>(result).value_or(ContactChoice{});
}

QCoro::Task<bool> confirmChatDeletion(QWidget* context, QString name) {
    auto asking = ui::confirm(context, {.title = l10n::tr("s064"),
                                        .text = l10n::tr("s065", {name}),
                                        .confirmText = l10n::tr("s067"),
                                        .cancelText = l10n::tr("s066"),
                                        .destructive = true});
    co_return co_await std::move(asking);
}

QCoro::Task<bool> actionConfirm(QWidget* context, QString title, QString text) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("actionConfirm"));
    content->setMinimumWidth(320);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kXl);
    // The text names a community chosen by others: plain, and scrolled when long.
    QLabel* body = ui::plainLabel(text, ui::TextStyle::BodyMedium, nullptr, "muted");
    body->setObjectName(QStringLiteral("actionConfirmText"));
    // The scroll area takes ownership of the label, which was made without a parent. Being
    // resizable, it keeps the label at the viewport's width; with the horizontal bar switched off,
    // text wider than that could not be reached. Above 320 pixels in height the text scrolls, so
    // the buttons below stay in view.
    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    scroll->setMaximumHeight(320);
    layout->addWidget(scroll);
    QPushButton* cancel = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s066"), content);
    cancel->setObjectName(QStringLiteral("actionCancel"));
    QPushButton* go = ui::makeButton(ui::ButtonVariant::Filled, l10n::tr("action_continue"), content);
    go->setObjectName(QStringLiteral("actionContinue"));
    layout->addLayout(ui::dialogActions(cancel, go));
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::closeSurface(content, false); });
    QObject::connect(go, &QPushButton::clicked, content, [content] { ui::closeSurface(content, true); });

    auto showing = ui::showModalDialog(context, content, {.title = title, .dismiss = ui::Dismiss::Always});
    const ui::PageResult result = co_await std::move(showing);
    // Cancel closes with false and a dismissal brings no bool, so both end as false; the link goes
    // on only after the continue button.
    co_return ui::resultAs<bool>(result).value_or(false);
}

QCoro::Task<void> notificationSettingsDialog(QWidget* context, std::shared_ptr<Notifications> notifications,
                                             std::function<QCoro::Task<void>()> endCall) {
    // Both arguments are moved into the dialog, so it no longer depends on the caller's copies
    // while it is open.
    auto* dialog = new NotificationSettingsDialog(std::move(notifications), std::move(endCall));
    auto showing = ui::showAdaptive(context, dialog, {.title = l10n::tr("s071"), .dismiss = ui::Dismiss::Always});
    co_await std::move(showing);
}

}  // namespace tavik
