/*
 * Puts the block request behind a prompt on a screen: the user's answer decides whether anything
 * is sent, and the key that comes back becomes a snack bar text. The widget is held through a
 * QPointer across both waits, because it may be destroyed during either.
 */
#include "tavik_messenger/safety/block_confirmation.h"

#include <QPointer>

#include <optional>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/block_user.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik::safety_ui {
namespace {

QCoro::Task<bool> askOver(QPointer<QWidget> context, std::string userId) {
    if (!context) co_return false;
    auto asking = ui::confirm(context, {.title = l10n::tr("safety_block"),
                                        .text = l10n::tr("safety_block_help", {userId}),
                                        .confirmText = l10n::tr("safety_block"),
                                        .cancelText = l10n::tr("safety_cancel"),
                                        .destructive = true});
    co_return co_await std::move(asking);
}

}  // namespace

QCoro::Task<void> blockUser(QWidget* context, std::shared_ptr<MessageTransport> transport,
                            std::string userId) {
    QPointer<QWidget> screen(context);
    // The lambda is no coroutine itself; it passes its capture on by value, so askOver's frame
    // keeps its own QPointer. A screen already gone answers false, and no request follows.
    BlockConfirmation confirmation = [screen](std::string id) { return askOver(screen, std::move(id)); };
    auto blocking = blockUser(std::move(transport), std::move(userId), std::move(confirmation));
    const std::optional<std::string> outcome = co_await std::move(blocking);
    if (!outcome || !screen) co_return;
    ui::SnackBar::of(screen)->post({l10n::tr(*outcome)});
}

}  // namespace tavik::safety_ui
