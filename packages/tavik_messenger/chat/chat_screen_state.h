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

    // Peer id of the open conversation (the read-only recipient field).
    QString peerField;
    QPointer<QTimer> pollTimer;
    QPointer<QTimer> heartbeatTimer;
    Late<std::shared_ptr<DeviceMonitor>> deviceMonitor{"deviceMonitor"};
    // The bot client context, fetched by the first heartbeat report that finds it missing.
    std::optional<ClientContext> clientContext;
    bool handlingAction = false;
    Late<std::shared_ptr<DirectoryController>> directory{"directory"};
    Late<std::shared_ptr<Notifications>> notifications{"notifications"};
    Late<std::shared_ptr<CallController>> calls{"calls"};
    // "" before the first conversation is opened; kept while the list is in front.
    std::string openKey;
    bool listShown = true;
    bool deleting = false;
    // The running poll cycle; refresh() joins it.
    async::SingleFlight<void> refreshRun;
    TimePoint contactsFetchedAt{};
    // Stops the attachment layer's file-paste watch (nothing to watch on the desktop).
    std::function<void()> stopPasteWatch;
    TimePoint pushRegisteredAt{};
    bool refreshing = false;
    // The window has the focus (with a desktop host) or the application is active.
    bool active = true;
    // The app bar's status line, as a text key: it follows a change of language.
    std::string statusKey;
    bool leaving = false;
    bool refreshFailed = false;
    bool deliveryFailed = false;
    // The edition's preset bot and the time of its last attempt.
    std::shared_ptr<PresetInstaller> preset;
    std::optional<std::string> revealId;
    bool timelineReported = false;
    std::int64_t openReadMark = 0;
    std::int64_t readThrough = 0;
    bool openHadUnread = false;
    std::optional<std::int64_t> anchorSequence;
    int openCount = 0;
};

}  // namespace tavik
