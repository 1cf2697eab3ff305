// The call server's answers as the call controller reads them, on a sequence of untrusted answers: each is
// read as a start, accept or answer reply ("call") and as a poll's call list ("calls"), and a small model of
// the controller's poll tracks one call through them as the user "me" on the device "dev". A reader either
// takes exactly what a well-formed answer holds or refuses with the system's own error; what it took reads
// back the same after the client writes it out; and a poll never keeps tracking a call that is over or
// that another device of mine took, never adopts one that does not ring for me, and never switches from one
// listed call to another.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/calls/call_answers.h"

namespace {

using namespace tavik;
namespace bj = boost::json;
using call_answers::Record;

constexpr std::string_view kMe = "me";
constexpr std::string_view kDevice = "dev";

std::string_view text(const Record& record, std::string_view key) {
    const bj::value* v = record.if_contains(key);
    return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

// The view, derived once more from the record's fields by the rules the call bar and the poll depend on.
void checkView(const Record& record) {
    const call_answers::CallView v = call_answers::view(record, kMe, kDevice);
    const bool caller = text(record, "caller") == kMe;
    const std::string_view state = text(record, "state");
    if (v.id != text(record, "id") || v.chatId != text(record, "chat_id") || v.state != state)
        __builtin_trap();
    if (v.outgoing != caller || v.peer != text(record, caller ? "callee" : "caller")) __builtin_trap();
    if (v.live != (state == "ringing" || state == "connecting" || state == "active")) __builtin_trap();
    if (v.incoming != (state == "ringing" && text(record, "callee") == kMe) || (v.incoming && !v.live))
        __builtin_trap();
    if (v.owned != (text(record, caller ? "caller_device" : "callee_device") == kDevice)) __builtin_trap();
    if (v.answered != record.contains("answer")) __builtin_trap();
    for (const std::string_view type : {"offer", "answer"}) {
        const bj::value* signal = record.if_contains(type);
        try {
            const bj::object& read = call_answers::signalOf(record, type);
            if (signal == nullptr || !signal->is_object() || &read != &signal->get_object()) __builtin_trap();
        } catch (const TypeError&) {
            if (signal != nullptr && signal->is_object()) __builtin_trap();
        }
    }
}

std::optional<Record> readCall(const bj::object& answer) {
    const bj::value* call = answer.if_contains("call");
    std::optional<Record> read = fuzz::readExactlyWhen<TypeError>(
        call != nullptr && call->is_object(), [&] { return call_answers::readCall(answer); });
    if (read && *read != call->get_object()) __builtin_trap();
    return read;
}

std::optional<std::vector<Record>> readList(const bj::object& answer) {
    const bj::value* calls = answer.if_contains("calls");
    bool wellFormed = calls != nullptr && calls->is_array();
    if (wellFormed) {
        for (const bj::value& item : calls->get_array()) wellFormed = wellFormed && item.is_object();
    }
    std::optional<std::vector<Record>> read =
        fuzz::readExactlyWhen<TypeError>(wellFormed, [&] { return call_answers::readList(answer); });
    if (!read) return std::nullopt;
    if (read->size() != calls->get_array().size()) __builtin_trap();
    for (std::size_t i = 0; i < read->size(); ++i) {
        if ((*read)[i] != calls->get_array()[i].get_object()) __builtin_trap();
    }
    return read;
}

// The list as the client writes it (the call list's snapshot) reads back to the same records.
void roundTrip(const std::vector<Record>& calls) {
    bj::array written;
    for (const Record& record : calls) written.push_back(record);
    std::vector<Record> again;
    try {
        again = call_answers::readList(json::parseObject(json::compact(bj::object{{"calls", written}})));
    } catch (const Error&) {
        __builtin_trap();
    }
    if (again != calls) __builtin_trap();
}

const Record* firstWithId(const std::vector<Record>& calls, std::string_view id) {
    for (const Record& record : calls) {
        if (text(record, "id") == id) return &record;
    }
    return nullptr;
}

// One poll of the model: the tracked call refreshed from the list, or dropped, or (with none) the first
// call ringing for me adopted.
void poll(const std::vector<Record>& calls, std::optional<Record>& tracked) {
    if (tracked) {
        const std::string id(text(*tracked, "id"));
        const call_answers::TrackedCall seen = call_answers::refresh(calls, id, kMe, kDevice);
        const Record* listed = firstWithId(calls, id);
        switch (seen.refresh) {
            case call_answers::Refresh::Unlisted:
                if (listed != nullptr || seen.fresh != nullptr) __builtin_trap();
                break;
            case call_answers::Refresh::Drop: {
                if (listed == nullptr || seen.fresh != nullptr) __builtin_trap();
                const call_answers::CallView v = call_answers::view(*listed, kMe, kDevice);
                if (v.live && (v.owned || v.state == "ringing")) __builtin_trap();
                tracked.reset();
                break;
            }
            case call_answers::Refresh::Track: {
                // Only the first record of the tracked id, never another call.
                if (seen.fresh != listed || listed == nullptr) __builtin_trap();
                const call_answers::CallView v = call_answers::view(*seen.fresh, kMe, kDevice);
                // Media may run only for a live call of this device, or one that still rings.
                if (!v.live || (!v.owned && v.state != "ringing") || v.id != id) __builtin_trap();
                tracked = *seen.fresh;
                break;
            }
        }
    }
    if (!tracked) {
        const Record* ringing = call_answers::ringingFor(calls, kMe);
        for (const Record& record : calls) {
            if (&record == ringing) break;
            if (call_answers::view(record, kMe, kDevice).incoming) __builtin_trap();  // not the first
        }
        if (ringing != nullptr) {
            if (!call_answers::view(*ringing, kMe, kDevice).incoming) __builtin_trap();
            tracked = *ringing;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // {"answers": [...]}: each object answer is read both ways, in order.
    const std::optional<bj::object> input = fuzz::inputObject(data, size);
    if (!input) return 0;
    const bj::value* list = input->if_contains("answers");
    if (list == nullptr || !list->is_array()) return 0;
    const bj::array& answers = list->get_array();
    std::optional<Record> tracked;
    for (const bj::value& answer : answers) {
        if (!answer.is_object()) continue;
        const std::optional<Record> call = readCall(answer.get_object());
        if (call) checkView(*call);
        const std::optional<std::vector<Record>> calls = readList(answer.get_object());
        if (calls) {
            for (const Record& record : *calls) checkView(record);
            roundTrip(*calls);
            poll(*calls, tracked);
        } else if (call) {
            // A start, accept or answer: the server's record replaces the tracked one.
            tracked = *call;
        }
    }
    return 0;
}
