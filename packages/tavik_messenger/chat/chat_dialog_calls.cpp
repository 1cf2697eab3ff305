// The dialogs and pages the chat screen's commands open. Until the contact, new-chat, notification and
// settings dialogs are part of this build, the questions are asked with the kit's confirmation and the
// rest open nothing.
#include <utility>

#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/confirm_dialog.h"

namespace tavik {

QCoro::Task<bool> ChatScreen::editContactDialog(QPointer<ChatScreen> screen, std::optional<std::string>,
                                                std::optional<std::string>, std::optional<std::string>) {
    (void)screen;
    co_return false;
}

QCoro::Task<bool> ChatScreen::confirmContactDeletionDialog(QPointer<ChatScreen> screen, QString name) {
    if (!screen) co_return false;
    auto asking = ui::confirm(screen, {.title = l10n::tr("s199"),
                                       .text = l10n::tr("s200", {name}),
                                       .confirmText = l10n::tr("s197"),
                                       .cancelText = l10n::tr("s066"),
                                       .destructive = true});
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<std::string>> ChatScreen::newChatDialog(QPointer<ChatScreen> screen,
                                                                  std::string recipient) {
    (void)screen;
    (void)recipient;
    co_return std::nullopt;
}

QCoro::Task<ChatScreen::ContactPick> ChatScreen::contactConversationDialog(QPointer<ChatScreen> screen,
                                                                           std::string id) {
    (void)screen;
    (void)id;
    co_return ContactPick{};
}

QCoro::Task<bool> ChatScreen::chatDeletionDialog(QPointer<ChatScreen> screen, QString name) {
    if (!screen) co_return false;
    auto asking = ui::confirm(screen, {.title = l10n::tr("s064"),
                                       .text = l10n::tr("s065", {name}),
                                       .confirmText = l10n::tr("s067"),
                                       .cancelText = l10n::tr("s066"),
                                       .destructive = true});
    co_return co_await std::move(asking);
}

QCoro::Task<bool> ChatScreen::actionConfirmDialog(QPointer<ChatScreen> screen, QString title, QString text) {
    if (!screen) co_return false;
    auto asking = ui::confirm(screen, {.title = std::move(title),
                                       .text = std::move(text),
                                       .confirmText = l10n::tr("action_continue"),
                                       .cancelText = l10n::tr("s066")});
    co_return co_await std::move(asking);
}

QCoro::Task<void> ChatScreen::notificationDialog(QPointer<ChatScreen> screen) {
    (void)screen;
    co_return;
}

QCoro::Task<std::optional<std::string>> ChatScreen::programSettingsPage(
    QPointer<ChatScreen> screen, ChatScreenOptions::SettingsRequest request) {
    (void)screen;
    (void)request;
    co_return std::nullopt;
}

}  // namespace tavik
