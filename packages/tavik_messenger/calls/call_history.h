#pragma once

// The dialog of the account's recent calls, opened from the chat list's call control.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>

#include <QString>
#include <boost/json/object.hpp>

#include <string>

class QWidget;

namespace tavik {

class CallController;

namespace call_history {

// Polls once (nothing while a poll, start or accept runs), then shows the list of the last poll until the
// dialog closes, following every later poll. Nothing when `context` went away meanwhile.
QCoro::Task<void> show(QWidget* context, std::shared_ptr<CallController> controller);

// A row of the list: "→ peer" for a call of mine (the callee), "← peer" for one to me (the caller), and the
// call's state with the time it was made.
struct RowText {
    QString title;
    QString subtitle;
};
RowText rowText(const boost::json::object& record, const std::string& me);

// "2024-05-01 13:45:07.000": the local time of `unixSeconds`; "" for a time outside the years 1 to 9999.
QString when(std::int64_t unixSeconds);

}  // namespace call_history
}  // namespace tavik
