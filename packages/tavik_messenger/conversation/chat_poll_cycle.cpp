// The poll cycle: one single-flight pass of exchange with the server.
#include <QString>

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "message_pipeline/client/message_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/heap_trim.h"
#include "tavik_messenger/device/bot_client_context.h"
#include "tavik_messenger/bots/preset_installer.h"
#include "tavik_messenger/conversation/chat_session.h"
#include "tavik_messenger/conversation/chat_session_host.h"
#include "tavik_messenger/conversation/open_conversation.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/controller.h"

namespace tavik {
namespace {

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
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        if (e.error() == "dh_key_changed") return "dh_peer_changed";
        // The recipient blocked the user; the message stays queued and goes once unblocked.
        if (e.error() == "user_blocked") return "delivery_blocked";
        // The chat no longer takes the user's messages; only its own entries wait.
        if (e.status() == 403) return "delivery_refused";
    } catch (...) {
    }
    return "s054";
}

// Both read the committed document in place: a snapshot would copy every stored message on each cycle.
bool outboxHoldsEntries(const ReliableClient& client) { return !client.document().outbox().empty(); }

std::set<std::string> queuedIds(const ReliableClient& client) {
    std::set<std::string> ids;
    for (const FrozenJson& frozen : client.document().outbox()) {
        const std::optional<StoredMessage> entry = StoredMessage::of(frozen);
        if (!entry) continue;
        if (const std::string_view id = entry->clientMessageId(); !id.empty()) ids.insert(std::string(id));
    }
    return ids;
}

// A community the user no longer belongs to, by its key.
bool lostCommunity(DirectoryController& directory, const std::string& key) {
    if (!key.starts_with("@")) return false;
    const auto rows = directory.records();
    const auto record = rows->find(key.substr(1));
    const bool community = record != rows->end() && record->value().is_object() &&
                           DirectoryController::isCommunity(record->value().as_object());
    return community && !directory.subscribed(key);
}

QCoro::Task<ClientContext> presetContext(std::optional<std::string> title) {
    auto fetching = bot_client_context::botClientContext(std::move(title), desktopHost());
    co_return co_await std::move(fetching);
}

}  // namespace

QCoro::Task<void> ChatSession::refresh() {
    const QPointer<ChatSession> session(this);
    return refreshRun_.run([session] { return runRefresh(session); });
}

QCoro::Task<void> ChatSession::deliver() {
    // A cycle that runs may have sent the outbox already: it runs once more, and the caller waits for that.
    if (refreshRun_.running()) deliverAgain_ = true;
    return refresh();
}

QCoro::Task<void> ChatSession::runRefresh(QPointer<ChatSession> session) {
    if (!session) co_return;
    if (session->refreshing_ || session->leaving_ || session->host_.conversation().deleting()) co_return;
    const std::shared_ptr<ReliableClient> client = session->account_.client;
    do {
        session->deliverAgain_ = false;
        try {
            auto cycle = runCycle(session);
            co_await std::move(cycle);
        } catch (const std::exception&) {
            // The cycle catches its own failures; nothing may leave a timer's task.
        }
        // A cycle cut short (the screen went away) leaves no change held: a sent message's removal from the
        // outbox must reach the file.
        try {
            auto writing = client->writeHeld();
            co_await std::move(writing);
        } catch (const std::exception&) {
            // Held still; the next write takes it along.
        }
    } while (session && session->deliverAgain_ && !session->leaving_ && !session->ended_ && !session->refreshing_);
    // Also after a 401 whose expiry road found a sign-out under way: that sign-out may fail and keep the
    // session, and a flag left set would stop every later cycle.
    if (session && !session->ended_ && session->refreshing_) {
        session->refreshing_ = false;
        emit session->changed();
    }
}

QCoro::Task<void> ChatSession::runCycle(QPointer<ChatSession> session) {
    const std::shared_ptr<DirectoryController> directory = session->directory_;
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    const std::shared_ptr<ReliableClient> client = session->account_.client;
    const std::shared_ptr<ApiTransport> transport = session->account_.transport;
    const std::shared_ptr<DhController> dh = session->account_.dh;
    const std::shared_ptr<PresetInstaller> preset = session->preset_;
    const std::string userId = client->userId();

    session->refreshing_ = true;
    emit session->changed();
    const char* status = "s053";
    bool failed = false;
    bool outboxLeft = false;

    // First phase: preset bot, chats, deletions, outbox. The cycle's changes are held and written together,
    // once, before any of them is shown.
    std::exception_ptr error;
    std::string openKey;
    bool subscribedBefore = false;
    try {
        if (preset->bot()) {
            std::optional<std::string> title = session->host_.editionTitle();
            preset_bot::Ask ask = session->options_.askPreset ? session->options_.askPreset
                                                              : session->host_.presetQuestion(*preset->bot());
            auto ensuring = preset->ensurePreset(
                transport, transport->baseUri().toString(QUrl::FullyEncoded).toStdString(), client,
                [title] { return presetContext(title); }, std::move(ask));
            co_await std::move(ensuring);
            if (!session) co_return;
        }
        openKey = session->host_.conversation().openKey();
        subscribedBefore = directory->subscribed(openKey);
        auto chats = directory->fetchChats(WriteMode::held);
        co_await std::move(chats);
        if (!session) co_return;
        auto deletions = directory->fetchDeletions(WriteMode::held);
        co_await std::move(deletions);
        if (!session) co_return;
        auto flushing = client->flush(WriteMode::held);
        co_await std::move(flushing);
        if (!session) co_return;
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    if (error) {
        if (!session) co_return;
        if (unauthorized(error)) {
            auto expiry = runExpiredSession(session);
            co_await std::move(expiry);
            co_return;
        }
        failed = true;
        outboxLeft = outboxHoldsEntries(*client);
        status = firstPhaseStatus(error);
        error = nullptr;
    }

    // Second phase: pull and observe, write, then decode pads, announce, contacts and push now and then.
    std::vector<boost::json::object> fresh;
    try {
        auto syncing = client->synchronize(WriteMode::held);
        co_await std::move(syncing);
        if (!session) co_return;
        std::optional<std::string> current;
        const OpenConversation& open = session->host_.conversation();
        if (session->active_ && !open.listShown() && open.timelineReported()) current = open.openKey();
        auto observing = directory->observe(current, open.readThrough(), WriteMode::held);
        fresh = co_await std::move(observing);
        if (!session) co_return;
    } catch (const std::exception&) {
        error = std::current_exception();
    }
    try {
        auto writing = client->writeHeld();
        co_await std::move(writing);
    } catch (const std::exception&) {
        if (!error) error = std::current_exception();
    }
    if (!session) co_return;
    // The chat list as written: a community lost while open sends the user back to the list.
    if (subscribedBefore && session->host_.conversation().openKey() == openKey &&
        lostCommunity(*directory, openKey)) {
        session->host_.conversation().showList();
    }
    if (!error) {
        try {
            auto observingPads = dh->otp().observe();
            co_await std::move(observingPads);
            if (!session) co_return;
            if (!fresh.empty()) {
                const boost::json::object& last = fresh.back();
                if (session->active_) {
                    QString text;
                    if (fresh.size() == 1) {
                        const std::string senderId(StoredMessage(last).senderId());
                        text = l10n::tr("s055", {QString::fromStdString(directory->name(senderId))});
                    } else {
                        text = l10n::tr("s056", {QString::number(fresh.size())});
                    }
                    const std::string key = reliable_client::conversationKey(last, userId);
                    session->host_.showIncomingNotice(text, key);
                }
                for (const auto& message : fresh) {
                    auto showing = notifications->show(message);
                    co_await std::move(showing);
                    if (!session) co_return;
                }
            }
            using std::chrono::duration_cast;
            using std::chrono::minutes;
            using std::chrono::seconds;
            const auto contactsAge = duration_cast<seconds>(session->now() - session->contactsFetchedAt_);
            if (contactsAge.count() > 14) {
                try {
                    auto fetching = directory->fetchContacts();
                    co_await std::move(fetching);
                    if (!session) co_return;
                    session->contactsFetchedAt_ = session->now();
                } catch (const std::exception&) {
                    // The clock stays: the next cycle tries again.
                }
                if (!session) co_return;
            }
            const auto pushAge = duration_cast<minutes>(session->now() - session->pushRegisteredAt_);
            if (pushAge.count() > 14) {
                session->pushRegisteredAt_ = session->now();
                start(registerPush(session));
            }
        } catch (const std::exception&) {
            error = std::current_exception();
        }
    }
    if (!session) co_return;
    if (error) {
        if (unauthorized(error)) {
            auto expiry = runExpiredSession(session);
            co_await std::move(expiry);
            co_return;
        }
        failed = true;
        status = "s058";
    }

    session->refreshing_ = false;
    session->statusKey_ = status;
    session->refreshFailed_ = failed;
    session->deliveryFailed_ = outboxLeft;
    const std::set<std::string> queued = queuedIds(*client);
    session->host_.outboxQueued(queued);
    // The server answers again: texts that waited for it go on.
    if (!failed) session->sends_->resume();
    emit session->changed();
    // The cycle's working copies (the chat list answer, the module copies its merges edit) are freed by
    // now; their pages go back before the program waits for the next cycle.
    heap_trim::settle();
}

QCoro::Task<void> ChatSession::registerPush(QPointer<ChatSession> session) {
    const std::shared_ptr<Notifications> notifications = session->notifications_;
    auto registering = notifications->registerNotifications();
    co_await std::move(registering);
    if (session) emit session->changed();
}

}  // namespace tavik
