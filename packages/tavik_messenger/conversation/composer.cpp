// The composer's text, switches and quotes, its hand-over between conversations and the drafts it keeps in
// its DraftBook. The send road is in composer_send.cpp.
#include "tavik_messenger/conversation/composer.h"

#include <exception>
#include <utility>

#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/conversation/quoted_text.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {

Composer::Composer(Account account, Host host, DraftBook& drafts, SendRoad& road)
    : account_(std::move(account)), host_(std::move(host)), drafts_(drafts), road_(road) {
    connect(&drafts_, &DraftBook::changed, this, &Composer::changed);
}

Composer::~Composer() = default;

void Composer::start(QCoro::Task<void> task) {
    // A dropped QCoro task runs on to its end by itself.
    (void)task;
}

void Composer::edited(const QString& text) {
    const bool wasEmpty = composer_.isEmpty();
    composer_ = text;
    draftChanged();
    // A text that was not sent can be taken back for editing only while the composer is empty.
    if (wasEmpty != text.isEmpty() && !road_.pending(host_.openKey()).empty()) emit changed();
}

void Composer::setText(const QString& text) {
    fillingComposer_ = true;
    composer_ = text;
    fillingComposer_ = false;
}

void Composer::draftChanged() {
    const std::string openKey = host_.openKey();
    if (fillingComposer_ || openKey.empty()) return;
    const auto& drafts = drafts_.drafts();
    const auto draft = drafts.find(openKey);
    if (draft != drafts.end() && draft->second == composer_) return;
    drafts_.setDraft(openKey, composer_);
    drafts_.scheduleSave();
}

void Composer::beginFileSend() {
    sending_ = true;
    emit changed();
}

void Composer::endFileSend() {
    sending_ = false;
    emit changed();
}

bool Composer::toggleOption(const QString& value) {
    if (value == u"markdown") {
        drafts_.toggleMarkdown(host_.openKey());
    } else if (value == u"trim") {
        trimOn_ = !trimOn_;
    } else if (value == u"signature") {
        signatureOn_ = !signatureOn_;
    } else {
        return false;
    }
    emit changed();
    start(persistDrafts());
    return true;
}

void Composer::quote(const std::string& key, ReplyQuote quote) {
    drafts_.setQuote(key, std::move(quote));
    emit changed();
    start(persistDrafts());
}

QCoro::Task<void> Composer::replyTo(boost::json::object message) {
    return runReplyTo(QPointer<Composer>(this), std::move(message));
}

QCoro::Task<void> Composer::runReplyTo(QPointer<Composer> self, boost::json::object message) {
    if (!self) co_return;
    const std::string key = self->host_.openKey();
    const std::shared_ptr<DhController> dh = self->account_.dh;
    try {
        const std::string contentType =
            json::requireString(json::requireObject(message, "content"), "content_type");
        QString text;
        if (contentType.starts_with("text/")) {
            auto inspecting = dh->inspectText(message);
            const QString raw = co_await std::move(inspecting);
            text = reply_quote::quotedText(raw, contentType.starts_with("text/markdown"));
        } else {
            text = l10n::tr("tools_file");
        }
        if (!self || self->host_.openKey() != key) co_return;
        ReplyQuote quote;
        quote.sequence = json::requireInt(message, "sequence");
        const std::string sender(StoredMessage(message).senderId());
        quote.author = QString::fromStdString(self->host_.directory().name(sender));
        quote.text = std::move(text);
        self->quote(key, std::move(quote));
        self->host_.focusInput();
    } catch (const std::exception&) {
        // A locked key, an unusable pad or a message that cannot be read.
        if (self) self->host_.showSnack(l10n::tr("tools_reply_locked"));
    }
}

void Composer::dropQuote() {
    if (sending_) return;
    if (!drafts_.dropQuote(host_.openKey())) return;
    emit changed();
    start(persistDrafts());
}

void Composer::leaveConversation() {
    drafts_.setDraft(host_.openKey(), composer_);
}

void Composer::enterConversation(const std::string& key) {
    setText(drafts_.draft(key));
}

void Composer::chatDeleted(const std::string& key) {
    drafts_.forget(key);
    // Texts not yet in the outbox go with the chat (the road's save stores the forgotten draft too).
    road_.chatDeleted(key);
    start(persistDrafts());
    if (host_.openKey() == key) composer_.clear();
}

QCoro::Task<void> Composer::persistDrafts() {
    return drafts_.persistDrafts();
}

QCoro::Task<void> Composer::restoreDrafts() {
    return runRestoreDrafts(QPointer<Composer>(this));
}

QCoro::Task<void> Composer::runRestoreDrafts(QPointer<Composer> self) {
    if (!self) co_return;
    auto restoring = self->drafts_.restoreDrafts();
    const bool restored = co_await std::move(restoring);
    if (!restored || !self) co_return;
    const auto& drafts = self->drafts_.drafts();
    const auto open = drafts.find(self->host_.openKey());
    if (self->composer_.isEmpty() && open != drafts.end()) self->setText(open->second);
    // Texts an earlier run had not got into the outbox go on now.
    self->road_.adoptStored();
    emit self->changed();
}

void Composer::stop() {
    drafts_.stopSave();
}

}  // namespace tavik
