#pragma once

// The chat screen's state record: the one set of fields on which the screen's construction, commands,
// layout and (later) composer, drafts and timeline work; the session's own state is ChatSession's. Widgets
// are brought in line with it by ChatScreen::rebuild(). Late fields are set once while the screen is built; a
// second set is a StateError naming the field.

#include <QFuture>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tavik_messenger/chat/late.h"
#include "tavik_messenger/chat/reply_quote.h"

namespace tavik {

class LocalDrafts;

namespace ui {
class OneShot;
}

struct ChatScreenState {
    using TimePoint = std::chrono::system_clock::time_point;

    // The composer's text.
    QString composer;
    bool sending = false;
    bool trimOn = false;
    bool signatureOn = false;
    QPointer<QTimer> pendingTimer;
    bool pendingShown = false;
    bool preparationCancellable = false;
    QString pendingText;
    std::string pendingKey;
    std::optional<TimePoint> sendStartedAt;
    std::shared_ptr<ui::OneShot> preparationCancel;
    // Send start per client message id; pruned to what is still queued by each poll cycle.
    std::map<std::string, TimePoint> sendTimes;
    std::map<std::string, QString> drafts;
    std::map<std::string, ReplyQuote> quotes;
    Late<std::shared_ptr<LocalDrafts>> localDrafts{"localDrafts"};
    QPointer<QTimer> draftTimer;
    bool draftsLoaded = false;
    bool fillingComposer = false;
    std::optional<QString> draftError;
    // The last draft save; the account storage closes only after it.
    QFuture<void> draftSave;
    std::set<std::string> markdownKeys;
};

}  // namespace tavik
