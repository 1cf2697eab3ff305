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

};

}  // namespace tavik
