// The screen's side of the composer: the view of the screen the Composer works through (the open
// conversation, the dialogs, the poll cycle, the snack bar), its commands handed on, and the paste of the
// clipboard's text into the composer row.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

#include <utility>

#include "tavik_messenger/chat/attach_confirm_dialog.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_row.h"

namespace tavik {

Composer::Host ChatScreen::composerHost() {
    Composer::Host host;
    host.openKey = [this] { return open_.openKey(); };
    host.recipient = [this] { return open_.peerField().trimmed().toStdString(); };
    host.deleting = [this] { return open_.deleting(); };
    host.leaving = [this] { return session_ && session_->leaving(); };
    host.now = [this] { return now(); };
    host.directory = [this]() -> DirectoryController& { return directory(); };
    host.refresh = [this] { return refresh(); };
    host.showSnack = [this](const QString& text) { showSnack(text); };
    host.queued = [this](const std::string& key, const std::string& id, const char* statusKey) {
        open_.reveal(key, id);
        session_->setStatus(statusKey);
        scheduleRebuild();
    };
    host.focusInput = [this] {
        if (composer_ != nullptr) composer_->input()->setFocus(Qt::OtherFocusReason);
    };
    host.confirmAttachment = [this](QString title, Bytes bytes, QString name) {
        return confirmAttachment(this, std::move(title), std::move(bytes), std::move(name));
    };
    return host;
}

QCoro::Task<void> ChatScreen::send() {
    return composerControl_.send();
}

void ChatScreen::pasteText() {
    // The paste keys are taken from the field; without a file to attach the clipboard's text goes in.
    if (composer_ == nullptr || !composer_->input()->hasFocus()) return;
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) composer_->insertText(text);
}

}  // namespace tavik
