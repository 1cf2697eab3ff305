/*
 * Shows a voice message as a player, or as an error text with an optional button when its
 * descriptor can't be had. A rebuild starts a coroutine that decodes the message and parses the
 * descriptor, and its outcome replaces the current body. The audio is fetched later, when the
 * player calls its loader, which derives the descriptor afresh, checks the server's metadata and
 * chunks against it, and then opens the result. The widget may be destroyed at any co_await, so
 * the coroutines work on their own copies and reach the bubble through a QPointer.
 */
#include "tavik_messenger/voice/voice_bubble.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/voice/voice_player.h"

namespace tavik {

namespace bj = boost::json;

namespace {

// A missing key and a value of another type both give an empty string, so callers can't tell them
// from a stored empty one.
std::string stringAt(const bj::object& object, const char* key) {
    const bj::value* value = object.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->get_string()) : std::string();
}

bool sameInteger(const bj::object& object, const char* key, std::int64_t expected) {
    const bj::value* value = object.if_contains(key);
    return value != nullptr && json::isInteger(*value) && json::asInt(*value, key) == expected;
}

}  // namespace

VoiceBubble::VoiceBubble(bj::object message, std::shared_ptr<DhController> dh,
                         std::function<void(std::string)> onKeys, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      dh_(std::move(dh)),
      onKeys_(std::move(onKeys)),
      layout_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("voiceBubble"));
    layout_->setContentsMargins(0, 0, 0, 0);
    auto* loading = ui::plainLabel(l10n::tr("s329"), ui::TextStyle::BodyMedium, this, "muted");
    loading->setObjectName(QStringLiteral("voiceBubble.loading"));
    setBody(loading);
    // Must follow setBody(loading): the coroutine starts at once, and if it finishes without
    // suspending, the result is shown within this call and the loading label would otherwise
    // replace it.
    rebuild();
}

// Raising the number outdates each derivation still in flight. With runs 1 and 2 pending, run 1's
// result is dropped even if it arrives last. The returned task is discarded, and the coroutine
// carries on by itself.
void VoiceBubble::rebuild() {
    runDerive(QPointer<VoiceBubble>(this), ++generation_);
}

QCoro::Task<VoiceBubble::Derived> VoiceBubble::derive(bj::object message, std::shared_ptr<DhController> dh) {
    const StoredMessage stored(message);
    const std::string peer(stored.peerOf(dh->client().userId()));
    const std::optional<std::string> mode = dh->modeFor(std::string(stored.chatId()), peer);
    // No mode, or one other than "cloud" and "dh", ends here before anything is decoded; the
    // exception surfaces where the caller awaits.
    if (!mode || (*mode != "cloud" && *mode != "dh")) throw StateError("Voice mode not allowed");
    const bool encrypted = *mode == "dh";
    const std::string attachmentId = stringAt(message, "attachment_id");
    auto decoding = dh->decodeVoice(message);
    const QString text = co_await std::move(decoding);
    Derived derived;
    // The raw text is kept beside the parsed form because download compares it to notice a changed
    // voice.
    derived.text = text.toStdString();
    derived.descriptor = attachments::parseVoice(derived.text, encrypted, attachmentId);
    co_return derived;
}

QCoro::Task<void> VoiceBubble::runDerive(QPointer<VoiceBubble> bubble, int generation) {
    // The bubble is dereferenced unchecked here, which holds because nothing has suspended yet and
    // rebuild passes a live one.
    const bj::object message = bubble->message_;
    const std::shared_ptr<DhController> dh = bubble->dh_;
    Outcome outcome;
    try {
        auto deriving = derive(message, dh);
        outcome.derived = co_await std::move(deriving);
    } catch (const DhError& e) {
        outcome.failure = e.message();
        // An empty action becomes "keys", so a DhError always leads to a button, while other
        // failures leave keyAction unset and show text alone.
        outcome.keyAction = e.action().empty() ? std::string("keys") : e.action();
    } catch (const std::exception&) {
        outcome.failure = l10n::tr("s328");
    }
    // The null test must come first, as the generation is read through the pointer.
    if (!bubble || bubble->generation_ != generation) co_return;
    bubble->show(std::move(outcome));
}

// Swaps the visible widget. The player is exempt from deletion here, since show removes it itself
// and clears body_ beforehand. Deletion is deferred because the swap may be set off by a click on
// a button inside the old body; hiding that body at once keeps it from lingering on screen until
// then.
void VoiceBubble::setBody(QWidget* body) {
    if (body_ != nullptr && body_ != player_) body_->deleteLater();
    if (body_ != nullptr) {
        layout_->removeWidget(body_);
        body_->hide();
    }
    body_ = body;
    layout_->addWidget(body_);
    body_->show();
    updateGeometry();
}

void VoiceBubble::show(Outcome outcome) {
    if (outcome.derived) {
        const VoiceDescriptor& d = outcome.derived->descriptor;
        // The id and hash together identify the voice. A rebuild that yields the same pair keeps
        // the existing player untouched instead of starting over with a new one.
        const std::string key = d.id + ":" + d.sha256;
        if (player_ != nullptr && key == playerKey_) {
            if (body_ != player_) setBody(player_);
            return;
        }
        if (player_ != nullptr) {
            // Cleared because player_ is about to point to a new widget, and setBody would then
            // treat the old player as an ordinary body and remove it again.
            if (body_ == player_) body_ = nullptr;
            layout_->removeWidget(player_);
            player_->deleteLater();
        }
        const QPointer<VoiceBubble> self(this);
        const std::string text = outcome.derived->text;
        const bj::object message = message_;
        const std::shared_ptr<DhController> dh = dh_;
        player_ = new VoicePlayer(
            d.durationMs, [self, text, message, dh] { return download(self, text, message, dh); }, false,
            this);
        playerKey_ = key;
        setBody(player_);
        return;
    }
    if (player_ != nullptr && body_ == player_) {
        // The player goes with its voice.
        layout_->removeWidget(player_);
        player_->deleteLater();
        // Both pointers and the key are reset together. If player_ stayed set, a later success
        // with the same key would bring back a widget already due for deletion.
        player_ = nullptr;
        body_ = nullptr;
        playerKey_.clear();
    }
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("voiceBubble.failure"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(ui::plainLabel(outcome.failure, ui::TextStyle::BodyMedium, column, "error"));
    if (outcome.keyAction) {
        auto* keys = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s087"), column);
        keys->setObjectName(QStringLiteral("voiceBubble.keys"));
        keys->setIcon(ui::icon("key", ui::currentTheme().colors.primary));
        const std::string action = *outcome.keyAction;
        // With the bubble as context object, the connection ends when it is destroyed. The handler
        // is tested first because calling an empty std::function throws.
        connect(keys, &QPushButton::clicked, this, [this, action] {
            if (onKeys_) onKeys_(action);
        });
        layout->addWidget(keys, 0, Qt::AlignLeft);
    }
    setBody(column);
}

QCoro::Task<Bytes> VoiceBubble::download(QPointer<VoiceBubble> bubble, std::string descriptorText,
                                         bj::object message, std::shared_ptr<DhController> dh) {
    auto deriving = derive(message, dh);
    const Derived now = co_await std::move(deriving);
    // The player may start long after it was made, so the message is derived again, and a text
    // that differs from the one the player was built for stops the download.
    if (now.text != descriptorText) throw StateError("Voice changed");
    const VoiceDescriptor& d = now.descriptor;
    const StoredMessage stored(message);
    const std::string chatId(stored.chatId());

    MessageTransport& transport = dh->transport();
    auto asking = transport.request("GET", "/api/v1/attachments?id=" + d.id);
    const bj::object meta = co_await std::move(asking);
    const bj::value* encrypted = meta.if_contains("encrypted");
    // The metadata must agree with the descriptor on size, hash and encryption flag, and with the
    // message on its chat. A missing or non-boolean flag counts as a mismatch.
    if (!sameInteger(meta, "size", d.size) || stringAt(meta, "sha256") != d.sha256 || encrypted == nullptr ||
        !encrypted->is_bool() || encrypted->get_bool() != d.encrypted || stringAt(meta, "chat_id") != chatId)
        throw StateError("Invalid attachment");

    const auto size = static_cast<std::size_t>(d.size);
    Bytes body;
    body.reserve(size);
    for (std::int64_t index = 0; body.size() < size; ++index) {
        // Checked before each chunk request, so closing the bubble stops the download at the next
        // chunk; a request already sent is still awaited.
        if (!bubble) throw StateError("Playback closed");
        auto fetching =
            transport.request("GET", "/api/v1/attachments?id=" + d.id + "&index=" + std::to_string(index));
        const bj::object chunk = co_await std::move(fetching);
        // Every chunk but the last must be full. For a size of two chunks plus 10 bytes, indexes 0
        // and 1 must bring kChunkSize bytes each and index 2 exactly 10, so the body can't grow
        // past the declared size.
        const std::size_t expected = std::min(kChunkSize, size - body.size());
        const bj::value* data = chunk.if_contains("data");
        std::optional<Bytes> bytes;
        if (data != nullptr && data->is_string())
            bytes = base64::tryDecode(std::string_view(data->get_string().data(), data->get_string().size()));
        // A failed decode leaves bytes empty, so that test has to stand before the size is read.
        if (!sameInteger(chunk, "index", index) || !bytes || bytes->size() != expected)
            throw StateError("Invalid chunk");
        body.insert(body.end(), bytes->begin(), bytes->end());
    }

    // Server, chat, sender and recipient come from the controller and the message, not from the
    // attachment replies. The body is moved into openVoice and must not be used afterwards.
    const AttachmentBinding binding{dh->server(), chatId, std::string(stored.senderId()),
                                    std::string(stored.recipientId())};
    auto opening = attachments::openVoice(std::move(body), d, binding);
    SecureBytes wav = co_await std::move(opening);
    co_return wav.toBytes();
}

}  // namespace tavik
