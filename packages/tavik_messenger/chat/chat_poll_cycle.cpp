// The poll cycle: one single-flight pass of exchange with the server.
#include <QString>

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/heap_trim.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/bots/preset_consent_dialog.h"
#include "tavik_messenger/bots/preset_installer.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/notifications/incoming_notice.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/presentation_scope.h"

namespace tavik {
namespace {

// Rethrows the stored error to learn its type. Only an ApiException with status 401 answers yes; a
// 403 or a network failure answers no and is handled as an ordinary failed phase.
bool unauthorized(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.status() == 401;
    } catch (...) {
        return false;
    }
}

// The status of a failed first phase: a refusal with a known cause says it, anything else is the
// general failure.
const char* firstPhaseStatus(const std::exception_ptr& error) {
    try {
        // An ApiException with another error text leaves its handler without returning and, like
        // any other exception, ends at "s054".
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (e.error() == "dh_key_changed") return "dh_peer_changed";
        // The recipient blocked the user; the message stays queued and goes once unblocked.
        if (e.error() == "user_blocked") return "delivery_blocked";
    } catch (...) {
    }
    return "s054";
}

// Both read the committed document in place: a snapshot would copy every stored message on each cycle.
bool outboxHoldsEntries(const ReliableClient& client) { return !client.document().outbox().empty(); }

// Collects the ids as strings of their own, so the result does not depend on the document staying
// unchanged. Entries that are not objects or have no string id are passed over.
std::set<std::string> queuedIds(const ReliableClient& client) {
    std::set<std::string> ids;
    for (const FrozenJson& frozen : client.document().outbox()) {
        const boost::json::value& entry = frozen.value();
        if (!entry.is_object()) continue;
        const auto* id = entry.as_object().if_contains("client_message_id");
        if (id != nullptr && id->is_string()) ids.insert(std::string(id->as_string()));
    }
    return ids;
}

// Takes the title by value, so the task holds its own copy and does not lean on the lambda that
// started it.
QCoro::Task<ClientContext> presetContext(std::optional<std::string> title) {
    auto fetching = bot_client_context::botClientContext(std::move(title), desktopHost());
    co_return co_await std::move(fetching);
}

}  // namespace

QCoro::Task<void> ChatScreen::refresh() {
    const QPointer<ChatScreen> screen(this);
    // Calls made while a pass runs wait for that pass and start no second one. The pointer is
    // passed on by value, since the screen may go away before the task ends.
    return state_.refreshRun.run([screen] { return runRefresh(screen); });
}

QCoro::Task<void> ChatScreen::runRefresh(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    ChatScreenState& state = screen->state_;
    // Returns without a rebuild, as nothing has changed. deleteChat() in the list commands counts
    // on the `deleting` test to keep a new pass from starting.
    if (state.refreshing || state.leaving || state.deleting) co_return;
    try {
        auto cycle = runCycle(screen);
        co_await std::move(cycle);
    } catch (const std::exception&) {
        // The cycle catches its own failures; nothing may leave a timer's task.
    }
    // Also after a 401 whose expiry road found a sign-out under way: that sign-out may fail and keep the
    // session, and a flag left set would stop every later cycle.
    if (screen && !screen->replaced_ && screen->state_.refreshing) {
        // After a pass that reached its end the flag is already down and this is skipped. It
        // matters for the early returns of runCycle(), which leave the flag set.
        screen->state_.refreshing = false;
        screen->rebuild();
    }
}

// Two phases, each with its own try block: first what goes out, then what comes in. A failed first
// phase does not keep the second from running, so messages still arrive when sending fails; only a
// 401 ends the pass at once. After each await the screen is tested, because it may be gone.
QCoro::Task<void> ChatScreen::runCycle(QPointer<ChatScreen> screen) {
    // Valid only until the first await; later code goes through `screen` again.
    ChatScreenState& first = screen->state_;
    // These copies keep the services alive for the whole pass, even if the screen that owns them
    // closes in the middle.
    const std::shared_ptr<DirectoryController> directory = *first.directory;
    const std::shared_ptr<Notifications> notifications = *first.notifications;
    const std::shared_ptr<ReliableClient> client = screen->account_.client;
    const std::shared_ptr<ApiTransport> transport = screen->account_.transport;
    const std::shared_ptr<DhController> dh = screen->account_.dh;
    const std::shared_ptr<PresetInstaller> preset = first.preset;
    const std::string userId = client->userId();

    first.refreshing = true;
    screen->rebuild();
    // Starts as the success status. The later failure wins: "s054" from the first phase becomes
    // "s058" if the second fails too.
    const char* status = "s053";
    bool failed = false;
    bool outboxLeft = false;

    // First phase: preset bot, chats, deletions, outbox.
    std::exception_ptr error;
    try {
        if (preset->bot()) {
            const MessengerPresentation* presentation = PresentationScope::of(screen);
            std::optional<std::string> title;
            // The title is copied now, so that the context built later does not need the
            // presentation.
            if (presentation != nullptr) title = presentation->title().toStdString();
            preset_bot::Ask ask = screen->options_.askPreset
                                      ? screen->options_.askPreset
                                      : preset_consent::question(screen, *preset->bot());
            auto ensuring = preset->ensurePreset(
                transport, transport->baseUri().toString(QUrl::FullyEncoded).toStdString(), client,
                [title] { return presetContext(title); }, std::move(ask));
            co_await std::move(ensuring);
            if (!screen) co_return;
        }
        // The key and its subscription are noted before the chats are fetched, because the fetch
        // can change the subscription and the user can open another chat meanwhile.
        const std::string openKey = screen->state_.openKey;
        const bool subscribedBefore = directory->subscribed(openKey);
        auto chats = directory->fetchChats();
        co_await std::move(chats);
        if (!screen) co_return;
        // Acts only if the chat was subscribed before, its key starts with "@" and it is still
        // open. For "@news" the record is looked up as "news".
        if (subscribedBefore && openKey.starts_with("@") && screen->state_.openKey == openKey) {
            const auto rows = directory->records();
            const auto record = rows->find(openKey.substr(1));
            const bool community = record != rows->end() && record->value().is_object() &&
                                   DirectoryController::isCommunity(record->value().as_object());
            if (community && !directory->subscribed(openKey)) {
                // The user lost that community: back to the list.
                screen->state_.listShown = true;
                screen->rebuild();
            }
        }
        auto deletions = directory->fetchDeletions();
        co_await std::move(deletions);
        if (!screen) co_return;
        auto flushing = client->flush();
        co_await std::move(flushing);
        if (!screen) co_return;
    } catch (const std::exception&) {
        // Kept for later, because C++ allows no co_await inside a handler and the expired session
        // has to be awaited.
        error = std::current_exception();
    }
    if (error) {
        if (!screen) co_return;
        if (unauthorized(error)) {
            auto expiry = runExpiredSession(screen);
            co_await std::move(expiry);
            // Leaves `refreshing` set; runRefresh() takes it down if the screen goes on.
            co_return;
        }
        failed = true;
        // Asked only after a failure. With two messages still queued deliveryFailed becomes true;
        // if an earlier step failed and the outbox is empty, it stays false.
        outboxLeft = outboxHoldsEntries(*client);
        status = firstPhaseStatus(error);
        // Cleared so that the check after the second phase does not find this error again and
        // replace its status with "s058".
        error = nullptr;
    }

    // Second phase: pull, observe, announce, contacts and push now and then.
    try {
        auto syncing = client->synchronize();
        co_await std::move(syncing);
        if (!screen) co_return;
        auto observingPads = dh->otp().observe();
        co_await std::move(observingPads);
        if (!screen) co_return;
        ChatScreenState& state = screen->state_;
        std::optional<std::string> current;
        // A conversation is named as being read only when the screen is active, the list is not in
        // front and the timeline has reported. Otherwise observe() gets no current conversation.
        if (state.active && !state.listShown && state.timelineReported) current = state.openKey;
        auto observing = directory->observe(current, state.readThrough);
        const std::vector<boost::json::object> fresh = co_await std::move(observing);
        if (!screen) co_return;
        if (!fresh.empty()) {
            const boost::json::object& last = fresh.back();
            // One notice stands for the whole batch and only while the screen is active: one
            // message names its sender through "s055", three give "s056" with the number 3.
            // Pressing it opens the conversation of the last message.
            if (screen->state_.active) {
                QString text;
                if (fresh.size() == 1) {
                    const auto* sender = last.if_contains("sender_id");
                    const std::string senderId =
                        sender != nullptr && sender->is_string() ? std::string(sender->as_string()) : "";
                    text = l10n::tr("s055", {QString::fromStdString(directory->name(senderId))});
                } else {
                    text = l10n::tr("s056", {QString::number(fresh.size())});
                }
                const std::string key = reliable_client::conversationKey(last, userId);
                incoming_notice::showIncomingNotice(
                    screen,
                    [screen, key] {
                        if (screen) screen->openPeer(key);
                    },
                    text);
            }
            // In contrast to the notice above, this runs for each new message and does not depend
            // on the screen being active.
            for (const auto& message : fresh) {
                auto showing = notifications->show(message);
                co_await std::move(showing);
                if (!screen) co_return;
            }
        }
        using std::chrono::duration_cast;
        using std::chrono::minutes;
        using std::chrono::seconds;
        const auto contactsAge = duration_cast<seconds>(screen->now() - screen->state_.contactsFetchedAt);
        // The age is cut to whole seconds, so 14.9 counts as 14 and the contacts are fetched again
        // from 15 seconds on.
        if (contactsAge.count() > 14) {
            try {
                auto fetching = directory->fetchContacts();
                co_await std::move(fetching);
                if (!screen) co_return;
                screen->state_.contactsFetchedAt = screen->now();
            } catch (const std::exception&) {
                // The clock stays: the next cycle tries again.
            }
            if (!screen) co_return;
        }
        const auto pushAge = duration_cast<minutes>(screen->now() - screen->state_.pushRegisteredAt);
        if (pushAge.count() > 14) {
            // Stamped before the attempt and not after it, so a registration that fails is not
            // tried again on the next pass but about 15 minutes later. The task is started without
            // being awaited and does not hold up the pass.
            screen->state_.pushRegisteredAt = screen->now();
            start(registerPush(screen));
        }
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    if (!screen) co_return;
    if (error) {
        if (unauthorized(error)) {
            auto expiry = runExpiredSession(screen);
            co_await std::move(expiry);
            co_return;
        }
        failed = true;
        status = "s058";
    }

    ChatScreenState& state = screen->state_;
    // The results are set together and before the rebuild, so the screen does not show a new
    // status beside an old flag.
    state.refreshing = false;
    state.statusKey = status;
    state.refreshFailed = failed;
    state.deliveryFailed = outboxLeft;
    const std::set<std::string> queued = queuedIds(*client);
    // Send times are kept only for messages still in the outbox. With times for "a" and "b" and
    // only "b" queued, "a" is dropped.
    std::erase_if(state.sendTimes, [&](const auto& entry) { return !queued.contains(entry.first); });
    screen->rebuild();
    // The cycle's working copies (the chat list answer, the module copies its merges edit) are freed by
    // now; their pages go back before the program waits for the next cycle.
    heap_trim::settle();
}

// The screen must still be there when this starts, as it is used before the first test. The
// rebuild afterwards lets the app bar show whether notifications are active now.
QCoro::Task<void> ChatScreen::registerPush(QPointer<ChatScreen> screen) {
    const std::shared_ptr<Notifications> notifications = *screen->state_.notifications;
    auto registering = notifications->registerNotifications();
    co_await std::move(registering);
    if (screen) screen->rebuild();
}

}  // namespace tavik
