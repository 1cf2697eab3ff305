#pragma once

// How a post video leaves the messenger: the export warning first where the content is protected, then the
// desktop opens the bytes with the system's player. The two steps are hooks so that the warning dialog and
// the desktop's hand-off can be put in place (and tests can watch them).

#include <qcoro/qcorotask.h>
#include <QByteArray>

#include <functional>
#include <string>

class QWidget;

namespace tavik::video_handoff {

// True when the caller may go on; asks the export warning when `warn` is set.
using Confirm = std::function<QCoro::Task<bool>(QWidget* context, bool warn)>;
// Opens the bytes in another application; fails with that application's or the desktop's failure.
using Open = std::function<QCoro::Task<void>(QByteArray bytes, std::string name)>;

struct Hooks {
    Confirm confirm;
    Open open;
};

// Empty members fall back to the defaults: the export warning of attachments, and the desktop host's
// hand-off (NoAppError without one).
void install(Hooks hooks);

QCoro::Task<bool> confirm(QWidget* context, bool warn);
QCoro::Task<void> open(QByteArray bytes, std::string name);

}  // namespace tavik::video_handoff
