/*
 * Turns the server's JSON call records into typed decisions without keeping any state. view()
 * derives one user's and device's side of a record, and refresh() builds on it to judge the
 * tracked call, while ringingFor() looks for a call to adopt. The pointers that both lookups
 * return lead into the caller's list.
 */
#include "tavik_messenger/calls/call_answers.h"

#include <algorithm>

#include "message_pipeline/core/json.h"

namespace tavik::call_answers {

namespace bj = boost::json;

std::vector<Record> readList(const bj::object& answer) {
    std::vector<Record> calls;
    for (const auto& item : json::requireArray(answer, "calls"))
        calls.push_back(json::asObject(item, "call"));
    return calls;
}

Record readCall(const bj::object& answer) {
    return json::requireObject(answer, "call");
}

const bj::object& signalOf(const Record& record, std::string_view type) {
    return json::requireObject(record, type);
}

CallView view(const Record& record, std::string_view me, std::string_view deviceId) {
    CallView v;
    v.id = json::stringOf(record, "id");
    v.chatId = json::stringOf(record, "chat_id");
    v.state = json::stringOf(record, "state");
    v.outgoing = json::textOf(record, "caller") == me;
    v.peer = json::stringOf(record, v.outgoing ? "callee" : "caller");
    v.live = v.state == "ringing" || v.state == "connecting" || v.state == "active";
    v.incoming = v.state == "ringing" && json::textOf(record, "callee") == me;
    // Before anyone accepts, an absent "callee_device" reads as "", so a ringing call is not owned
    // by the callee's device.
    v.owned = json::textOf(record, v.outgoing ? "caller_device" : "callee_device") == deviceId;
    v.answered = record.contains("answer");
    return v;
}

TrackedCall refresh(const std::vector<Record>& calls, std::string_view trackedId, std::string_view me,
                    std::string_view deviceId) {
    const auto fresh = std::find_if(calls.begin(), calls.end(),
                                    [&](const Record& r) { return json::textOf(r, "id") == trackedId; });
    if (fresh == calls.end()) return {};
    const CallView seen = view(*fresh, me, deviceId);
    // A live call that another device of mine took over is no longer this device's, unless it still rings.
    if (!seen.live || (!seen.owned && seen.state != "ringing")) return {Refresh::Drop, nullptr};
    // Valid only while the list is neither changed nor destroyed; copy the record to keep it.
    return {Refresh::Track, &*fresh};
}

const Record* ringingFor(const std::vector<Record>& calls, std::string_view me) {
    const auto ringing = std::find_if(calls.begin(), calls.end(), [&](const Record& r) {
        return json::textOf(r, "state") == "ringing" && json::textOf(r, "callee") == me;
    });
    return ringing != calls.end() ? &*ringing : nullptr;
}

}  // namespace tavik::call_answers
