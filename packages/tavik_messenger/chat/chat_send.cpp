// The composer's send road for text: the composer hands its text to the conversation's send queue and is
// free at once; each taken text then becomes a draft, runs the switched-on preprocessors (in a cloud chat
// before the pipeline, in dh and otp chats inside it), is wrapped in its reply quote, gets the conversation's
// outgoing pipeline from the key layer and is queued in the outbox; the poll cycle then delivers it. A text
// that does not reach the outbox comes back: into the composer when nothing was typed since, else as the
// conversation's unsent text. Also the pending bubble's delay and the composer row's hand-over.
#include <qcoro/qcorofuture.h>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/pipeline/append_signature.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "message_pipeline/pipeline/trim_whitespace.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/chat/send_queue.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/outgoing/outgoing_preparation.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/ui/one_shot.h"

namespace tavik {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kMarkdownText = "text/markdown; charset=utf-8";
constexpr auto kPendingDelay = std::chrono::microseconds(2'000'000);

}  // namespace

QCoro::Task<void> ChatScreen::send() {
    return runSend(QPointer<ChatScreen>(this));
}

void ChatScreen::composerEdited(const QString& text) {
    // A running send took its text when it started: typing the next one leaves it alone.
    const bool wasEmpty = state_.composer.isEmpty();
    state_.composer = text;
    draftChanged();
    // An unsent text can be taken back into the composer only while it is empty.
    if (wasEmpty != text.isEmpty() && sendQueues_.firstUnsent(state_.openKey) != nullptr) rebuild();
}

void ChatScreen::pasteText() {
    // The paste keys are taken from the field; without a file to attach the clipboard's text goes in.
    if (composer_ == nullptr || !composer_->input()->hasFocus()) return;
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) composer_->insertText(text);
}

void ChatScreen::preparationBusy(bool busy) {
    ChatScreenState& state = state_;
    if (state.pendingTimer) {
        state.pendingTimer->stop();
        state.pendingTimer->deleteLater();
        state.pendingTimer = nullptr;
    }
    if (!busy) {
        if (state.pendingShown) {
            state.pendingShown = false;
            rebuild();
        }
        return;
    }
    const auto elapsed =
        state.sendStartedAt ? now() - *state.sendStartedAt : std::chrono::system_clock::duration{};
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(kPendingDelay - elapsed),
                               std::chrono::milliseconds(0));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(left);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        if (state_.pendingTimer == timer) state_.pendingTimer = nullptr;
        state_.pendingShown = true;
        rebuild();
    });
    state.pendingTimer = timer;
    timer->start();
}

QCoro::Task<std::optional<MessageDraft>> ChatScreen::prepareCloudDraft(QPointer<ChatScreen> screen,
                                                                       std::shared_ptr<ui::OneShot> cancel,
                                                                       std::string chatId, MessageDraft draft,
                                                                       std::string recipient, std::string key) {
    const std::string senderId = screen->account_.client->userId();
    // While a request runs the pending bubble offers to cancel it.
    auto onBusy = [screen](bool busy) {
        if (!screen) return;
        screen->state_.preparationCancellable = busy;
        screen->preparationBusy(busy);
    };
    auto preparing = outgoing_processing::prepareOutgoing(
        QPointer<QWidget>(screen.data()), screen->account_.transport, std::move(cancel), std::move(chatId),
        std::move(onBusy), std::move(draft), recipient, senderId);
    std::optional<MessageDraft> prepared = co_await std::move(preparing);
    // The user chose in a dialog over the open conversation: the send goes on only while it is still open.
    if (!prepared || !screen) co_return std::nullopt;
    const ChatScreenState& state = screen->state_;
    if (state.openKey != key || state.peerField.trimmed().toStdString() != recipient) co_return std::nullopt;
    screen->preparationBusy(true);
    co_return prepared;
}

QCoro::Task<void> ChatScreen::runSend(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    ChatScreenState& state = screen->state_;
    if (state.sending || state.deleting || state.composer.isEmpty() || state.openKey.empty()) co_return;
    if (screen->composer_ != nullptr) screen->composer_->input()->setFocus(Qt::OtherFocusReason);

    const std::string key = state.openKey;
    SendQueue::Item item;
    item.text = state.composer;
    if (const auto quoted = state.quotes.find(key); quoted != state.quotes.end()) item.quote = quoted->second;
    item.markdown = state.markdownKeys.contains(key);
    item.trim = state.trimOn;
    item.signature = state.signatureOn;
    item.recipient = state.peerField.trimmed().toStdString();
    item.takenAt = screen->now();
    // The text is the queue's now: the composer, its draft and its quote are free for the next message.
    state.composer.clear();
    state.drafts.erase(key);
    state.quotes.erase(key);
    QFuture<SendQueue::Outcome> ended = screen->sendQueues_.queue(key)->take(std::move(item));
    if (screen) {
        screen->rebuild();
        start(screen->persistDrafts());
    }
    const SendQueue::Outcome outcome = co_await ended;
    // The send ends with the delivery its own poll cycle makes (or the running one it joined).
    if (outcome.queued && screen) {
        auto refreshing = screen->refresh();
        co_await std::move(refreshing);
    }
}

std::shared_ptr<SendQueue> ChatScreen::makeSendQueue(const std::string& key) {
    const QPointer<ChatScreen> self(this);
    return SendQueue::make(
        [self, key](SendQueue::Item item) { return sendTaken(self, key, std::move(item)); },
        [self, key](const SendQueue::Item& item, const SendQueue::Outcome& outcome) {
            return self && self->sendEnded(key, item, outcome);
        });
}

bool ChatScreen::sendEnded(const std::string& key, const SendQueue::Item& item, const SendQueue::Outcome& outcome) {
    ChatScreenState& state = state_;
    if (outcome.queued) {
        state.sendTimes[outcome.id] = item.takenAt;
        if (state.openKey == key) state.revealId = outcome.id;
        state.statusKey = "s079";
        rebuild();
        start(refresh());
        return true;
    }
    if (outcome.failure) showSnack(*outcome.failure);
    // The chat was deleted meanwhile: nothing to give the text back to.
    const std::shared_ptr<SendQueue> queue = sendQueues_.find(key);
    if (!queue) return false;
    // Back where it was typed when nothing was typed there since; otherwise it stays unsent beside the
    // composer, so that no two texts ever run together.
    const bool open = state.openKey == key;
    const QString& typed = open ? state.composer : state.drafts[key];
    const bool taken = typed.isEmpty() && queue->unsent().empty();
    if (taken) {
        if (open) state.composer = item.text;
        state.drafts[key] = item.text;
        if (item.quote && !state.quotes.contains(key)) state.quotes.emplace(key, *item.quote);
        start(persistDrafts());
    }
    // After the queue has noted the text as unsent.
    const QPointer<ChatScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->rebuild();
    });
    return taken;
}

void ChatScreen::retryUnsent() {
    const std::shared_ptr<SendQueue> queue = sendQueues_.find(state_.openKey);
    if (queue && queue->retry(now())) rebuild();
}

void ChatScreen::editUnsent() {
    ChatScreenState& state = state_;
    const std::shared_ptr<SendQueue> queue = sendQueues_.find(state.openKey);
    if (!queue || !state.composer.isEmpty()) return;
    std::optional<SendQueue::Item> item = queue->reclaim();
    if (!item) return;
    state.composer = item->text;
    state.drafts[state.openKey] = item->text;
    if (item->quote && !state.quotes.contains(state.openKey)) state.quotes.emplace(state.openKey, *item->quote);
    rebuild();
    if (composer_ != nullptr) composer_->input()->setFocus(Qt::OtherFocusReason);
    start(persistDrafts());
}

bool ChatScreen::keepUnsentAsDrafts() {
    ChatScreenState& state = state_;
    bool kept = false;
    for (const auto& [key, left] : sendQueues_.closeAll()) {
        // Nothing is left to show them apart: they go into the draft one after another, to be edited.
        QStringList texts;
        for (const SendQueue::Item& item : left) texts << item.text;
        QString& draft = key == state.openKey ? state.composer : state.drafts[key];
        if (!draft.isEmpty()) texts << draft;
        draft = texts.join(QStringLiteral("\n\n"));
        state.drafts[key] = draft;
        kept = true;
    }
    return kept;
}

QCoro::Task<SendQueue::Outcome> ChatScreen::sendTaken(QPointer<ChatScreen> screen, std::string key,
                                                     SendQueue::Item item) {
    SendQueue::Outcome outcome;
    if (!screen) co_return outcome;
    ChatScreenState& state = screen->state_;
    const QString text = item.text;
    const std::optional<ReplyQuote> quote = item.quote;
    // The pending bubble follows the send that started last.
    state.pendingText = text;
    state.pendingKey = key;
    state.sendStartedAt = item.takenAt;
    state.preparationCancel = ui::OneShot::make();
    const std::shared_ptr<ui::OneShot> cancel = state.preparationCancel;
    screen->preparationBusy(true);
    const std::string recipient = item.recipient;
    // The objects the send works with outlive the screen: a queued message stays queued.
    const std::shared_ptr<ReliableClient> client = screen->account_.client;
    const std::shared_ptr<DhController> dh = screen->account_.dh;

    std::optional<ChatEntry> entry;
    try {
        entry = screen->directory().entry(key);
    } catch (const std::exception&) {
        entry.reset();
    }

    if (entry) {
        try {
            if (!entry->canWrite()) throw DhError(l10n::tr("s078"), "keys");
            const bool cloud = entry->mode == "cloud";
            MessageDraft draft = MessageDraft::fromText(text.toStdString(), item.markdown ? kMarkdownText : kPlainText);
            std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors;
            if (item.trim) preprocessors.push_back(std::make_shared<TrimWhitespace>());
            if (item.signature) preprocessors.push_back(std::make_shared<AppendSignature>("— " + client->userId()));

            bool stopped = false;
            if (cloud) {
                for (const auto& preprocessor : preprocessors) {
                    auto processing = preprocessor->process(std::move(draft));
                    draft = co_await std::move(processing);
                }
                stopped = !screen;
                if (!stopped) {
                    auto preparing = prepareCloudDraft(screen, cancel, entry->chatId, draft, recipient, key);
                    std::optional<MessageDraft> prepared = co_await std::move(preparing);
                    stopped = !prepared;
                    if (prepared) draft = std::move(*prepared);
                }
            }
            if (!stopped && cancel->done()) stopped = true;
            if (!stopped && quote) {
                // In a cloud chat the quote goes around the preprocessed text; in dh and otp chats the
                // pipeline's preprocessors run over the whole wrapped text.
                const QString body = QString::fromStdString(draft.text());
                draft = MessageDraft::fromText(
                    quote->wrap(body, isMarkdownPost(draft.contentType())).toStdString(), kMarkdownText);
            }
            if (!stopped) {
                // A cloud chat's preprocessors have run already.
                auto outgoing =
                    dh->outgoing(recipient, cloud ? decltype(preprocessors){} : preprocessors, entry->chatId);
                MessagePipeline pipeline = co_await std::move(outgoing);
                auto queueing = client->enqueue(recipient, std::move(draft), std::move(pipeline), entry->chatId);
                outcome.id = co_await std::move(queueing);
                outcome.queued = true;
            }
        } catch (const DhError& error) {
            outcome.failure = error.message();
        } catch (const std::exception&) {
            const std::optional<QString>& reserveError = dh->otp().lastReserveError();
            if (entry->mode == "otp") {
                outcome.failure = reserveError ? *reserveError : l10n::tr("s080");
            } else {
                outcome.failure = l10n::tr("s081");
            }
        }
    }

    // End steps, whatever happened; a later send may have taken the pending bubble over meanwhile.
    if (screen && screen->state_.preparationCancel == cancel) {
        screen->state_.preparationCancellable = false;
        screen->preparationBusy(false);
        screen->state_.preparationCancel = nullptr;
    }
    co_return outcome;
}

}  // namespace tavik
