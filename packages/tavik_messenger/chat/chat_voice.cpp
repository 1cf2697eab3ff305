// The composer's voice button: it opens the recorder, whose sends the composer queues (composer_files.cpp);
// the recorder dialog shows the failures. The button shows only where voice messages may go.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/directory/directory_controller.h"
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

}  // namespace

QCoro::Task<void> ChatScreen::recordVoice() {
    return runRecordVoice(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runRecordVoice(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    if (screen->composerControl_.sending() || screen->open_.deleting()) co_return;
    const std::string key = screen->open_.openKey();
    const std::optional<ChatEntry> entry = entryOf(screen->directory(), key);
    if (!entry || !takesVoice(*entry)) co_return;
    const std::string recipient = screen->open_.peerField().trimmed().toStdString();
    // The composer queues what the recorder sends.
    VoiceRecorderDialog::OnSend onSend = screen->composerControl_.voiceSender(key, *entry, recipient);
    auto recording = showVoiceRecorder(screen, std::move(onSend));
    co_await std::move(recording);
}

void ChatScreen::updateVoiceButton() {
    if (composer_ == nullptr) return;
    const std::optional<ChatEntry> entry = entryOf(directory(), open_.openKey());
    const bool callExists = session_ && session_->calls() && session_->calls()->call().has_value();
    composer_->setVoice(entry && takesVoice(*entry), !composerControl_.sending() && !callExists);
}

}  // namespace tavik
