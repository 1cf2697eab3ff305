#pragma once

// What a chat session asks of the screen it runs under: the few things that need widgets. The session itself
// builds none.

#include <qcoro/qcorotask.h>
#include <QString>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "tavik_messenger/outgoing/outgoing_processing.h"
#include "tavik_messenger/presentation/preset_bot.h"
#include "tavik_messenger/sending/outgoing_text.h"

namespace tavik {

class OpenConversation;

class ChatSessionHost {
public:
    virtual ~ChatSessionHost() = default;

    // The edition's title for the bot client context; none without an edition in scope.
    virtual std::optional<std::string> editionTitle() const = 0;
    // The preset bot's consent question, asked over the screen.
    virtual preset_bot::Ask presetQuestion(const PresetBot& bot) = 0;
    // Fresh messages while the window is active: the in-app notice, whose open button opens `key`.
    virtual void showIncomingNotice(const QString& text, const std::string& key) = 0;
    // A leave failed and the user stays: told why.
    virtual void showSnack(const QString& text) = 0;
    // The poll timer's tick: an action link waiting at the desktop host is taken.
    virtual void actionIntentDue() = 0;
    // The open conversation, which the poll cycle reads and the wake and a lost community send back to the
    // list.
    virtual OpenConversation& conversation() = 0;
    // A poll cycle has ended with the outbox holding the entries of `queued` (client message ids).
    virtual void outboxQueued(const std::set<std::string>& queued) = 0;
    // The server offered a processed version of a text being sent: the user's choice, asked over the screen.
    virtual QCoro::Task<PreviewChoice> previewOutgoing(QString original, QString processed,
                                                       std::optional<std::string> processingId) = 0;
    // The text `id` of `key`, sent at `at`, is in the outbox now.
    virtual void textQueued(const std::string& key, const std::string& id,
                            std::chrono::system_clock::time_point at) = 0;
    // The user chose to edit a text being sent: true when it went into the empty composer.
    virtual bool editText(const OutgoingText& text) = 0;
};

}  // namespace tavik
