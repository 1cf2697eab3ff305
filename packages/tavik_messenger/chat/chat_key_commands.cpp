/*
 * Opens the key and pad dialogs for the open conversation or the running call, and afterwards
 * brings the screen in line with what changed there. Each command follows the same path: it takes
 * a KeyState and the open key, awaits the dialog and passes both to afterDialog(). The two have to
 * be taken before the dialog shows, since the comparison needs the state from before the user's
 * changes. The commands hold the screen by QPointer, so its end during a dialog only makes the
 * last step do nothing.
 */
#include "tavik_messenger/chat/chat_key_commands.h"

#include <exception>
#include <optional>
#include <set>
#include <utility>

#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_dialog.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/keys/otp_dialog.h"

namespace tavik::chat_key_commands {
namespace {

// Turns the exception for a key the directory does not know into nullopt, so the callers can
// decide for themselves whether they need an entry.
std::optional<ChatEntry> openEntry(ChatScreen& screen) {
    try {
        return screen.directory().entry(screen.openConversation().openKey());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What the bubbles of the open conversation were decoded with.
struct KeyState {
    std::int64_t revision = 0;
    // The ids of the unlocked pads are compared besides the revision, so unlocking a pad counts as
    // a change even if the revision stays: no pads before and one after makes the two states
    // differ.
    std::set<std::string> openedPads;

    static KeyState of(ChatScreen& screen) {
        KeyState state;
        const DhController& dh = *screen.account().dh;
        state.revision = dh.revision();
        for (const auto& [id, pad] : dh.otp().unlocked()) state.openedPads.insert(id);
        return state;
    }
    bool operator==(const KeyState&) const = default;
};

// The timeline keeps the bubbles it built; after a change of keys the open conversation is opened again so
// that its messages are decoded anew.
void afterDialog(const QPointer<ChatScreen>& screen, const KeyState& before, const std::string& key) {
    if (!screen) return;
    // Reopening is limited to the conversation the dialog was started from. If the user has moved
    // to another one or to the list meanwhile, openPeer() would pull them back. An unchanged state
    // skips it too, so a dialog that was merely looked at does not reload the timeline.
    if (!(KeyState::of(*screen) == before) && !key.empty() && screen->openConversation().openKey() == key &&
        !screen->openConversation().listShown()) {
        screen->openPeer(key);
    }
    screen->rebuild();
}

}  // namespace

QCoro::Task<void> keyDialog(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    const std::optional<ChatEntry> entry = openEntry(*screen);
    const KeyState before = KeyState::of(*screen);
    const std::string key = screen->openConversation().openKey();
    // A conversation the directory does not know, or one without a chat id, is passed as legacy;
    // the dialog still opens, with the peer taken from the peer field.
    const bool legacy = !entry || entry->chatId.empty();
    auto showing = dh_dialog::showDhDialog(screen, screen->account().dh,
                                           screen->openConversation().peerField().trimmed().toStdString(),
                                           legacy);
    co_await std::move(showing);
    afterDialog(screen, before, key);
}

QCoro::Task<void> padDialog(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    const std::optional<ChatEntry> entry = openEntry(*screen);
    // Unlike keyDialog(), this needs an entry, because the pad dialog is given its chat id.
    if (!entry) co_return;
    const KeyState before = KeyState::of(*screen);
    const std::string key = screen->openConversation().openKey();
    auto showing =
        otp_dialog::showOtpDialog(screen, screen->account().dh->otp().shared_from_this(), entry->chatId,
                                  screen->openConversation().peerField().trimmed().toStdString());
    co_await std::move(showing);
    afterDialog(screen, before, key);
}

QCoro::Task<void> keysFor(QPointer<ChatScreen> screen, std::string action) {
    if (!screen) co_return;
    const std::optional<ChatEntry> entry = openEntry(*screen);
    const KeyState before = KeyState::of(*screen);
    const std::string key = screen->openConversation().openKey();
    // Only an "otp" chat gets the pad dialog, and `action` is not used there. Every other mode,
    // and a missing entry, goes to the key dialog with the action.
    if (entry && entry->mode == "otp") {
        auto showing = otp_dialog::showOtpDialog(screen, screen->account().dh->otp().shared_from_this(),
                                                 entry->chatId, entry->peer);
        co_await std::move(showing);
    } else {
        auto showing =
            dh_dialog::showDhDialog(screen, screen->account().dh, entry ? entry->peer : std::string(),
                                    !entry || entry->chatId.empty(), action);
        co_await std::move(showing);
    }
    afterDialog(screen, before, key);
}

QCoro::Task<void> verifyCallPeer(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    const auto calls = screen->session().calls();
    if (!calls->call()) co_return;
    const KeyState before = KeyState::of(*screen);
    const std::string key = screen->openConversation().openKey();
    // The peer comes from the call and may not be the one whose conversation is open. The
    // follow-up still concerns the open conversation, as KeyState covers all keys and not one
    // peer's.
    auto showing = dh_dialog::showDhDialog(screen, screen->account().dh, calls->peer(), false);
    co_await std::move(showing);
    afterDialog(screen, before, key);
}

void fill(ChatBarCommands& commands, QPointer<ChatScreen> screen) {
    // These assignments replace what was set before, unlike chat_commands::fill(). The returned
    // task can be dropped, since a QCoro task starts at once and runs on without its handle.
    commands.keyDialog = [screen] { keyDialog(screen); };
    commands.padDialog = [screen] { padDialog(screen); };
}

}  // namespace tavik::chat_key_commands
