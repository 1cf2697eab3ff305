// The screen's file commands, handed on to the composer's file road (composer_files.cpp). Also the desktop
// paste, which attaches a clipboard file or pastes the clipboard's text.
#include <optional>
#include <utility>

#include "tavik_messenger/media/platform_io.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {

QCoro::Task<void> ChatScreen::attachFile(bool paste) {
    return composerControl_.sendFile(std::nullopt, paste);
}

QCoro::Task<void> ChatScreen::attachFile(DesktopFile file) {
    return composerControl_.sendFile(std::move(file), false);
}

QCoro::Task<void> ChatScreen::pasteDesktop() {
    return runPasteDesktop(QPointer<ChatScreen>(this));
}

QCoro::Task<void> ChatScreen::runPasteDesktop(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    const std::string key = screen->open_.openKey();
    try {
        auto reading = platform_io::clipboardFile();
        std::optional<DesktopFile> file = co_await std::move(reading);
        if (!screen) co_return;
        if (screen->open_.openKey() != key || screen->composerControl_.sending() || screen->session_->leaving() ||
            screen->open_.listShown())
            co_return;
        if (file) {
            auto attaching = screen->attachFile(std::move(*file));
            co_await std::move(attaching);
            co_return;
        }
        screen->pasteText();
    } catch (const std::exception&) {
        if (screen) screen->showSnack(l10n::tr("file_clipboard_empty"));
    }
}

}  // namespace tavik
