// A poll's call list as the call history shows it. Every record the list reader takes becomes a row, whatever
// its fields hold: the arrow tells the direction from my side and is followed by the other party, and the
// second line is the call's state and, for a whole-number "created", the time as "yyyy-MM-dd HH:mm:ss.zzz"
// that reads back to the same second (or nothing at all for a time no calendar date can show).
#include <QDateTime>
#include <QRegularExpression>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/calls/call_answers.h"
#include "tavik_messenger/calls/call_history.h"
#include "tavik_messenger/calls/call_status.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

constexpr std::string_view kMe = "me";

// The time of a row, held to the documented form.
void checkWhen(std::int64_t seconds, const QString& shown) {
    if (shown.isEmpty()) return;
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}$"));
    if (!form.match(shown).hasMatch()) __builtin_trap();
    const QDateTime back =
        QDateTime::fromString(shown, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (!back.isValid() || back.toSecsSinceEpoch() != seconds) __builtin_trap();
}

void checkRow(const call_answers::Record& record) {
    call_history::RowText row;
    try {
        row = call_history::rowText(record, std::string(kMe));
    } catch (...) {
        __builtin_trap();  // one odd record must not take the list down
    }
    const bool outgoing = json::textOf(record, "caller") == kMe;
    const QString peer = QString::fromStdString(json::stringOf(record, outgoing ? "callee" : "caller"));
    if (row.title != QString::fromUtf8(outgoing ? "→ " : "← ") + peer) __builtin_trap();
    const QString prefix = call_status::text(json::textOf(record, "state")) + QStringLiteral(" · ");
    if (!row.subtitle.startsWith(prefix)) __builtin_trap();
    const QString time = row.subtitle.mid(prefix.size());
    const bj::value* created = record.if_contains("created");
    if (created != nullptr && json::isInteger(*created)) {
        checkWhen(created->to_number<std::int64_t>(), time);
    } else if (!time.isEmpty()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Times are read back in the zone they were written in; UTC has no hour that occurs twice.
    static const bool utc = [] { return setenv("TZ", "UTC", 1) == 0; }();
    (void)utc;
    const std::optional<std::vector<call_answers::Record>> calls = fuzz::readOrNone(
        [&] { return call_answers::readList(json::parseObject(fuzz::inputText(data, size))); });
    if (!calls) return 0;
    for (const call_answers::Record& record : *calls) checkRow(record);
    return 0;
}
