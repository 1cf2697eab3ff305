// The composer's voice road: the voice button opens the recorder, and what the user sends there is
// prepared by the voice codec (encrypted in dh chats), queued with its upload and delivered by the poll
// cycle. The recorder dialog shows the failures; the button shows only where voice messages may go.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "message_pipeline/attachments/attachment_binding.h"
#include "message_pipeline/attachments/voice_attachment.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/message_draft.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/voice/voice_recorder_dialog.h"

namespace tavik {
namespace {

bool takesVoice(const ChatEntry& entry) {
    return !entry.chatId.empty() && !entry.community() && (entry.mode == "cloud" || entry.mode == "dh");
}

std::optional<ChatEntry> entryOf(DirectoryController& directory, const std::string& key) {
    if (key.empty()) return std::nullopt;
    try {
        return directory.entry(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Queues one recording; failures go to the recorder dialog, which keeps the recording for another try.
QCoro::Task<void> sendVoice(QPointer<ChatScreen> screen, std::string key, ChatEntry entry,
                            std::string recipient, std::shared_ptr<ReliableClient> client,
                            std::shared_ptr<DhController> dh, Bytes wav) {
    auto outgoing = dh->outgoing(recipient, {}, entry.chatId);
    MessagePipeline pipeline = co_await std::move(outgoing);
    const AttachmentBinding binding{dh->server(), entry.chatId, client->userId(), recipient};
    auto preparing = attachments::prepareVoice(std::move(wav), entry.mode == "dh", binding);
    PreparedVoice prepared = co_await std::move(preparing);
    MessageDraft draft = MessageDraft::fromText(json::compact(prepared.descriptor.toJson()),
                                                std::string(VoiceDescriptor::kContentType));
    auto queueing = client->enqueue(recipient, std::move(draft), std::move(pipeline), entry.chatId,
                                    prepared.descriptor.id, std::move(prepared.upload));
    const std::string id = co_await std::move(queueing);
    if (!screen) co_return;
    ChatScreenState& state = screen->state();
    if (state.openKey == key) state.revealId = id;
    state.statusKey = "s077";
    screen->rebuild();
    // The poll cycle uploads the voice and posts the message; the dialog does not wait for it (a dropped
    // task runs on by itself).
    auto refreshing = screen->refresh();
    (void)refreshing;
}

}  // namespace

QCoro::Task<void> ChatScreen::recordVoice() {
    return runRecordVoice(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runRecordVoice(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    ChatScreenState& state = screen->state_;
    if (screen->composerControl_.sending() || state.deleting) co_return;
    const std::string key = state.openKey;
    const std::optional<ChatEntry> entry = entryOf(screen->directory(), key);
    if (!entry || !takesVoice(*entry)) co_return;
    const std::string recipient = state.peerField.trimmed().toStdString();
    const std::shared_ptr<ReliableClient> client = screen->account_.client;
    const std::shared_ptr<DhController> dh = screen->account_.dh;
    const ChatEntry chat = *entry;
    VoiceRecorderDialog::OnSend onSend = [screen, key, chat, recipient, client, dh](Bytes wav) {
        return sendVoice(screen, key, chat, recipient, client, dh, std::move(wav));
    };
    auto recording = showVoiceRecorder(screen, std::move(onSend));
    co_await std::move(recording);
}

void ChatScreen::updateVoiceButton() {
    if (composer_ == nullptr) return;
    const std::optional<ChatEntry> entry = entryOf(directory(), state_.openKey);
    const bool callExists = state_.calls.isSet() && *state_.calls && (*state_.calls)->call().has_value();
    composer_->setVoice(entry && takesVoice(*entry), !composerControl_.sending() && !callExists);
}

}  // namespace tavik
