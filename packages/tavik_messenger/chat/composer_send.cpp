// The composer's send road for text: the composer hands its text to the conversation's send queue and is
// free at once; each taken text then becomes a draft, runs the switched-on preprocessors (in a cloud chat
// before the pipeline, in dh and otp chats inside it), is wrapped in its reply quote, gets the conversation's
// outgoing pipeline from the key layer and is queued in the outbox; the poll cycle then delivers it. A text
// that does not reach the outbox comes back: into the composer when nothing was typed since, else as the
// conversation's unsent text. Also the pending bubble's delay.
#include <qcoro/qcorofuture.h>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/pipeline/append_signature.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "message_pipeline/pipeline/trim_whitespace.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/chat/composer.h"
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

QCoro::Task<void> Composer::send() {
    return runSend(QPointer<Composer>(this));
}

void Composer::preparationBusy(bool busy) {
    if (pendingTimer_) {
        pendingTimer_->stop();
        pendingTimer_->deleteLater();
        pendingTimer_ = nullptr;
    }
    if (!busy) {
        if (pendingShown_) {
            pendingShown_ = false;
            emit changed();
        }
        return;
    }
    const auto elapsed =
        sendStartedAt_ ? host_.now() - *sendStartedAt_ : std::chrono::system_clock::duration{};
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(kPendingDelay - elapsed),
                               std::chrono::milliseconds(0));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(left);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        if (pendingTimer_ == timer) pendingTimer_ = nullptr;
        pendingShown_ = true;
        emit changed();
    });
    pendingTimer_ = timer;
    timer->start();
}

void Composer::followSend(const std::string& key, const QString& text, TimePoint at) {
    pendingText_ = text;
    pendingKey_ = key;
    sendStartedAt_ = at;
}

void Composer::cancelPreparation() {
    if (preparationCancel_ && !preparationCancel_->done()) preparationCancel_->complete({});
}

void Composer::recordSendTime(const std::string& id, TimePoint at) {
    sendTimes_[id] = at;
}

void Composer::pruneSendTimes(const std::set<std::string>& queued) {
    std::erase_if(sendTimes_, [&](const auto& entry) { return !queued.contains(entry.first); });
}

QCoro::Task<std::optional<MessageDraft>> Composer::prepareCloudDraft(QPointer<Composer> self,
                                                                     std::shared_ptr<ui::OneShot> cancel,
                                                                     std::string chatId, MessageDraft draft,
                                                                     std::string recipient, std::string key) {
    const std::string senderId = self->account_.client->userId();
    // While a request runs the pending bubble offers to cancel it.
    auto onBusy = [self](bool busy) {
        if (!self) return;
        self->preparationCancellable_ = busy;
        self->preparationBusy(busy);
    };
    auto preparing = outgoing_processing::prepareOutgoing(
        self->host_.dialogParent(), self->account_.transport, std::move(cancel), std::move(chatId),
        std::move(onBusy), std::move(draft), recipient, senderId);
    std::optional<MessageDraft> prepared = co_await std::move(preparing);
    // The user chose in a dialog over the open conversation: the send goes on only while it is still open.
    if (!prepared || !self) co_return std::nullopt;
    if (self->host_.openKey() != key || self->host_.recipient() != recipient) co_return std::nullopt;
    self->preparationBusy(true);
    co_return prepared;
}

QCoro::Task<void> Composer::runSend(QPointer<Composer> self) {
    if (!self) co_return;
    const Host& host = self->host_;
    const std::string key = host.openKey();
    if (self->sending_ || host.deleting() || self->composer_.isEmpty() || key.empty()) co_return;
    host.focusInput();

    SendQueue::Item item;
    item.text = self->composer_;
    if (const ReplyQuote* quoted = self->drafts_.quote(key)) item.quote = *quoted;
    item.markdown = self->drafts_.markdown(key);
    item.trim = self->trimOn_;
    item.signature = self->signatureOn_;
    item.recipient = host.recipient();
    item.takenAt = host.now();
    // The text is the queue's now: the composer, its draft and its quote are free for the next message.
    self->composer_.clear();
    self->drafts_.eraseDraft(key);
    self->drafts_.dropQuote(key);
    QFuture<SendQueue::Outcome> ended = self->sendQueues_.queue(key)->take(std::move(item));
    if (self) {
        emit self->changed();
        start(self->persistDrafts());
    }
    const SendQueue::Outcome outcome = co_await ended;
    // The send ends with the delivery its own poll cycle makes (or the running one it joined).
    if (outcome.queued && self) {
        auto refreshing = self->host_.refresh();
        co_await std::move(refreshing);
    }
}

std::shared_ptr<SendQueue> Composer::makeSendQueue(const std::string& key) {
    const QPointer<Composer> self(this);
    return SendQueue::make(
        [self, key](SendQueue::Item item) { return sendTaken(self, key, std::move(item)); },
        [self, key](const SendQueue::Item& item, const SendQueue::Outcome& outcome) {
            return self && self->sendEnded(key, item, outcome);
        });
}

bool Composer::sendEnded(const std::string& key, const SendQueue::Item& item, const SendQueue::Outcome& outcome) {
    if (outcome.queued) {
        recordSendTime(outcome.id, item.takenAt);
        host_.queued(key, outcome.id, "s079");
        start(host_.refresh());
        return true;
    }
    if (outcome.failure) host_.showSnack(*outcome.failure);
    // The chat was deleted meanwhile: nothing to give the text back to.
    const std::shared_ptr<SendQueue> queue = sendQueues_.find(key);
    if (!queue) return false;
    // Back where it was typed when nothing was typed there since; otherwise it stays unsent beside the
    // composer, so that no two texts ever run together.
    const bool open = host_.openKey() == key;
    if (!open && !drafts_.drafts().contains(key)) drafts_.setDraft(key, QString());
    const QString typed = open ? composer_ : drafts_.draft(key);
    const bool taken = typed.isEmpty() && queue->unsent().empty();
    if (taken) {
        if (open) composer_ = item.text;
        drafts_.setDraft(key, item.text);
        if (item.quote) drafts_.keepQuote(key, *item.quote);
        start(persistDrafts());
    }
    // After the queue has noted the text as unsent.
    const QPointer<Composer> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) emit self->changed();
    });
    return taken;
}

void Composer::retryUnsent() {
    const std::shared_ptr<SendQueue> queue = sendQueues_.find(host_.openKey());
    if (queue && queue->retry(host_.now())) emit changed();
}

void Composer::editUnsent() {
    const std::string openKey = host_.openKey();
    const std::shared_ptr<SendQueue> queue = sendQueues_.find(openKey);
    if (!queue || !composer_.isEmpty()) return;
    std::optional<SendQueue::Item> item = queue->reclaim();
    if (!item) return;
    composer_ = item->text;
    drafts_.setDraft(openKey, item->text);
    if (item->quote) drafts_.keepQuote(openKey, *item->quote);
    emit changed();
    host_.focusInput();
    start(persistDrafts());
}

bool Composer::keepUnsentAsDrafts() {
    const std::string openKey = host_.openKey();
    bool kept = false;
    for (const auto& [key, left] : sendQueues_.closeAll()) {
        // Nothing is left to show them apart: they go into the draft one after another, to be edited.
        QStringList texts;
        for (const SendQueue::Item& item : left) texts << item.text;
        const bool open = key == openKey;
        const QString draft = open ? composer_ : drafts_.draft(key);
        if (!draft.isEmpty()) texts << draft;
        const QString joined = texts.join(QStringLiteral("\n\n"));
        if (open) composer_ = joined;
        drafts_.setDraft(key, joined);
        kept = true;
    }
    return kept;
}

QCoro::Task<SendQueue::Outcome> Composer::sendTaken(QPointer<Composer> self, std::string key,
                                                   SendQueue::Item item) {
    SendQueue::Outcome outcome;
    if (!self) co_return outcome;
    const QString text = item.text;
    const std::optional<ReplyQuote> quote = item.quote;
    // The pending bubble follows the send that started last.
    self->followSend(key, text, item.takenAt);
    self->preparationCancel_ = ui::OneShot::make();
    const std::shared_ptr<ui::OneShot> cancel = self->preparationCancel_;
    self->preparationBusy(true);
    const std::string recipient = item.recipient;
    // The objects the send works with outlive the screen: a queued message stays queued.
    const std::shared_ptr<ReliableClient> client = self->account_.client;
    const std::shared_ptr<DhController> dh = self->account_.dh;

    std::optional<ChatEntry> entry;
    try {
        entry = self->host_.directory().entry(key);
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
                stopped = !self;
                if (!stopped) {
                    auto preparing = prepareCloudDraft(self, cancel, entry->chatId, draft, recipient, key);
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
    if (self && self->preparationCancel_ == cancel) {
        self->preparationCancellable_ = false;
        self->preparationBusy(false);
        self->preparationCancel_ = nullptr;
    }
    co_return outcome;
}

}  // namespace tavik
