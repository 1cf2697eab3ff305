// The composer's send road for text: the composer text becomes a draft, runs the switched-on
// preprocessors (in a cloud chat before the pipeline, in dh and otp chats inside it), is wrapped in the
// conversation's reply quote, gets the conversation's outgoing pipeline from the key layer and is queued in
// the outbox; the poll cycle then delivers it. Also the pending bubble's delay and the composer row's
// hand-over.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTimer>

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
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/outgoing/outgoing_processing.h"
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
    ChatScreenState& state = state_;
    state.composer = text;
    draftChanged();
    // Typing while the server prepares the text gives the send up; the composer keeps the new text.
    if (state.preparationCancellable && text != state.pendingText && state.preparationCancel &&
        !state.preparationCancel->done()) {
        state.preparationCancel->complete({});
    }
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
                                                                       std::string recipient, std::string key,
                                                                       QString text) {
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
    // The send goes on only for the conversation, text and recipient it started with.
    if (!prepared || !screen) co_return std::nullopt;
    const ChatScreenState& state = screen->state_;
    if (state.openKey != key || state.composer != text ||
        state.peerField.trimmed().toStdString() != recipient)
        co_return std::nullopt;
    screen->preparationBusy(true);
    co_return prepared;
}

QCoro::Task<void> ChatScreen::runSend(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    ChatScreenState& state = screen->state_;
    if (state.sending || state.deleting || state.composer.isEmpty()) co_return;
    if (screen->composer_ != nullptr) screen->composer_->input()->setFocus(Qt::OtherFocusReason);
    state.sending = true;
    screen->rebuild();

    const QString text = state.composer;
    const auto quoted = state.quotes.find(state.openKey);
    const std::optional<ReplyQuote> quote =
        quoted != state.quotes.end() ? std::optional<ReplyQuote>(quoted->second) : std::nullopt;
    state.pendingText = text;
    state.pendingKey = state.openKey;
    const auto startedAt = screen->now();
    state.sendStartedAt = startedAt;
    state.preparationCancel = ui::OneShot::make();
    const std::shared_ptr<ui::OneShot> cancel = state.preparationCancel;
    screen->preparationBusy(true);
    const std::string recipient = state.peerField.trimmed().toStdString();
    const std::string key = state.openKey;
    // The objects the send works with outlive the screen: a queued message stays queued.
    const std::shared_ptr<ReliableClient> client = screen->account_.client;
    const std::shared_ptr<DhController> dh = screen->account_.dh;

    std::optional<ChatEntry> entry;
    try {
        entry = screen->directory().entry(key);
    } catch (const std::exception&) {
        entry.reset();
    }

    std::optional<QString> failure;
    if (entry) {
        try {
            if (!entry->canWrite()) throw DhError(l10n::tr("s078"), "keys");
            const bool cloud = entry->mode == "cloud";
            MessageDraft draft = MessageDraft::fromText(
                text.toStdString(), state.markdownKeys.contains(key) ? kMarkdownText : kPlainText);
            std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors;
            if (state.trimOn) preprocessors.push_back(std::make_shared<TrimWhitespace>());
            if (state.signatureOn)
                preprocessors.push_back(std::make_shared<AppendSignature>("— " + client->userId()));

            bool stopped = false;
            if (cloud) {
                for (const auto& preprocessor : preprocessors) {
                    auto processing = preprocessor->process(std::move(draft));
                    draft = co_await std::move(processing);
                }
                stopped = !screen;
                if (!stopped) {
                    auto preparing =
                        prepareCloudDraft(screen, cancel, entry->chatId, draft, recipient, key, text);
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
                auto queueing =
                    client->enqueue(recipient, std::move(draft), std::move(pipeline), entry->chatId);
                const std::string id = co_await std::move(queueing);
                if (screen) {
                    ChatScreenState& after = screen->state_;
                    after.sendTimes[id] = startedAt;
                    screen->preparationBusy(false);
                    if (after.openKey == key && after.composer == text) after.composer.clear();
                    const auto draftIt = after.drafts.find(key);
                    if (draftIt != after.drafts.end() && draftIt->second == text) after.drafts.erase(draftIt);
                    // A quote chosen while the text was queued stays for the next message.
                    const auto quoteIt = after.quotes.find(key);
                    if (quote && quoteIt != after.quotes.end() && quoteIt->second == *quote) {
                        after.quotes.erase(quoteIt);
                    }
                    auto persisting = screen->persistDrafts();
                    co_await std::move(persisting);
                }
                if (screen) {
                    ChatScreenState& after = screen->state_;
                    if (after.openKey == key) after.revealId = id;
                    after.statusKey = "s079";
                    screen->rebuild();
                    auto refreshing = screen->refresh();
                    co_await std::move(refreshing);
                }
            }
        } catch (const DhError& error) {
            failure = error.message();
        } catch (const std::exception&) {
            const std::optional<QString>& reserveError = dh->otp().lastReserveError();
            if (entry->mode == "otp") {
                failure = reserveError ? *reserveError : l10n::tr("s080");
            } else {
                failure = l10n::tr("s081");
            }
        }
    }

    // End steps, whatever happened.
    if (!screen) co_return;
    screen->preparationBusy(false);
    if (screen->state_.preparationCancel == cancel) screen->state_.preparationCancel = nullptr;
    if (failure) screen->showSnack(*failure);
    screen->state_.sending = false;
    screen->rebuild();
}

}  // namespace tavik
