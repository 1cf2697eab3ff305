// The composer's hand-over to the send road: the text leaves the composer, its draft and its quote in one
// step, under a client message id chosen now, and the road stores, shows and sends it. The actions of a text
// that was not sent come back here from its bubble.
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <utility>

#include "message_pipeline/core/ids.h"
#include "tavik_messenger/conversation/composer.h"

namespace tavik {

QCoro::Task<void> Composer::send() {
    return runSend(QPointer<Composer>(this));
}

void Composer::recordSendTime(const std::string& id, TimePoint at) {
    sendTimes_[id] = at;
}

void Composer::pruneSendTimes(const std::set<std::string>& queued) {
    std::erase_if(sendTimes_, [&](const auto& entry) { return !queued.contains(entry.first); });
}

QCoro::Task<void> Composer::runSend(QPointer<Composer> self) {
    if (!self) co_return;
    const Host& host = self->host_;
    const std::string key = host.openKey();
    // While the session ends nothing is taken: the text stays in the composer, and so in its draft.
    if (self->sending_ || host.deleting() || host.leaving() || self->road_.stopped()) co_return;
    if (self->composer_.isEmpty() || key.empty()) co_return;
    host.focusInput();

    OutgoingText text;
    text.id = ids::newId();
    text.key = key;
    text.recipient = host.recipient();
    text.text = self->composer_;
    if (const ReplyQuote* quoted = self->drafts_.quote(key)) text.quote = *quoted;
    text.markdown = self->drafts_.markdown(key);
    text.trim = self->trimOn_;
    text.signature = self->signatureOn_;
    text.takenAtMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(host.now().time_since_epoch()).count();
    const std::string id = text.id;
    // The composer, its draft and its quote are free for the next message; the road's save stores the text
    // and the emptied draft together.
    self->composer_.clear();
    self->drafts_.eraseDraft(key);
    self->drafts_.dropQuote(key);
    self->road_.take(std::move(text));
    host.queued(key, id, "s079");
    emit self->changed();

    const QFuture<bool> settled = self->road_.settled(id);
    const bool queued = co_await settled;
    // The send ends with the delivery its own poll cycle makes (or the running one it joined).
    if (queued && self) {
        auto refreshing = self->host_.refresh();
        co_await std::move(refreshing);
    }
}

void Composer::sendAgain(const std::string& id) {
    if (host_.leaving()) return;
    road_.sendAgain(id);
}

void Composer::edit(const std::string& id) {
    const SendRoad::Pending* pending = road_.find(id);
    // Never into a composer that holds something: the user may be typing there.
    if (pending == nullptr || pending->text.key != host_.openKey() || !composer_.isEmpty()) return;
    std::optional<OutgoingText> text = road_.takeBack(id);
    if (!text) return;
    takeForEditing(*text);
}

bool Composer::takeForEditing(const OutgoingText& text) {
    if (text.key != host_.openKey() || !composer_.isEmpty()) return false;
    composer_ = text.text;
    drafts_.setDraft(text.key, text.text);
    if (text.quote) drafts_.keepQuote(text.key, *text.quote);
    drafts_.setMarkdown(text.key, text.markdown);
    emit changed();
    host_.focusInput();
    start(persistDrafts());
    return true;
}

void Composer::deleteUnsent(const std::string& id) {
    road_.remove(id);
}

}  // namespace tavik
