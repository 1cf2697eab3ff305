#pragma once

// The chat screen's state record: the one set of fields on which the screen's construction, poll cycle,
// commands, layout and (later) composer, drafts and timeline work. Widgets are brought in line with it by
// ChatScreen::rebuild(). Late fields are set once while the screen is built; a second set is a StateError
// naming the field.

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

#include "message_pipeline/core/async/single_flight.h"
#include "tavik_messenger/chat/late.h"
#include "tavik_messenger/chat/reply_quote.h"
#include "tavik_messenger/device/client_context.h"

namespace tavik {

class CallController;
class DeviceMonitor;
class DirectoryController;
class LocalDrafts;
class Notifications;
class PresetInstaller;

namespace ui {
class OneShot;
}

struct ChatScreenState {
    using TimePoint = std::chrono::system_clock::time_point;

    // The composer's text.
    QString composer;
    QPointer<QTimer> pollTimer;
    QPointer<QTimer> heartbeatTimer;
    Late<std::shared_ptr<DeviceMonitor>> deviceMonitor{"deviceMonitor"};
    // The bot client context, fetched by the first heartbeat report that finds it missing.
    std::optional<ClientContext> clientContext;
    bool handlingAction = false;
    Late<std::shared_ptr<DirectoryController>> directory{"directory"};
    Late<std::shared_ptr<Notifications>> notifications{"notifications"};
    Late<std::shared_ptr<CallController>> calls{"calls"};
    // The running poll cycle; refresh() joins it.
    async::SingleFlight<void> refreshRun;
    TimePoint contactsFetchedAt{};
    // Stops the attachment layer's file-paste watch (nothing to watch on the desktop).
    std::function<void()> stopPasteWatch;
    TimePoint pushRegisteredAt{};
    bool refreshing = false;
    bool sending = false;
    // The window has the focus (with a desktop host) or the application is active.
    bool active = true;
    bool trimOn = false;
    bool signatureOn = false;
    // The app bar's status line, as a text key: it follows a change of language.
    std::string statusKey;
    QPointer<QTimer> pendingTimer;
    bool pendingShown = false;
    bool preparationCancellable = false;
    QString pendingText;
    std::string pendingKey;
    std::optional<TimePoint> sendStartedAt;
    std::shared_ptr<ui::OneShot> preparationCancel;
    // Send start per client message id; pruned to what is still queued by each poll cycle.
    std::map<std::string, TimePoint> sendTimes;
    bool leaving = false;
    bool refreshFailed = false;
    bool deliveryFailed = false;
    // The edition's preset bot and the time of its last attempt.
    std::shared_ptr<PresetInstaller> preset;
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
