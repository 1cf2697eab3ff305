#pragma once

// What the call controller reads of the server's call answers: the call list of a poll, the "call" record of
// a start, accept or answer, the signals a record carries, and the few fields that decide what this device
// does with a record. Records stay whole JSON objects (the call list shows them, and the next answer
// replaces them); their fields are read leniently: an absent key, null or another type reads as "".

#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tavik::call_answers {

using Record = boost::json::object;

// The poll's "calls", each item an object; TypeError otherwise.
std::vector<Record> readList(const boost::json::object& answer);
// The "call" record of a start, accept or answer; TypeError otherwise.
Record readCall(const boost::json::object& answer);
// The record's "offer" or "answer" signal (a message envelope for the key layer); TypeError when absent or
// not an object.
const boost::json::object& signalOf(const Record& record, std::string_view type);

// A record as the signed-in user `me` sees it on the device `deviceId`.
struct CallView {
    std::string id;
    std::string chatId;
    std::string state;
    // The callee when I am the caller, else the caller.
    std::string peer;
    // I am the caller.
    bool outgoing = false;
    // Ringing, connecting or active.
    bool live = false;
    // Ringing, with me the callee.
    bool incoming = false;
    // My side's device field ("caller_device" as the caller, else "callee_device") names this device.
    bool owned = false;
    // The callee's signal has arrived (an "answer" key of any value).
    bool answered = false;
};
CallView view(const Record& record, std::string_view me, std::string_view deviceId);

// What a poll's list makes of the tracked call.
enum class Refresh {
    // No record has its id: nothing changes.
    Unlisted,
    // Its first record is over, or went to another device of mine: the call is dropped here.
    Drop,
    // Its first record replaces the tracked one.
    Track,
};
struct TrackedCall {
    Refresh refresh = Refresh::Unlisted;
    // The record that replaces the tracked one (Track only); points into the list.
    const Record* fresh = nullptr;
};
TrackedCall refresh(const std::vector<Record>& calls, std::string_view trackedId, std::string_view me,
                    std::string_view deviceId);

// The first record ringing for me, or null: the call a poll adopts when none is tracked.
const Record* ringingFor(const std::vector<Record>& calls, std::string_view me);

}  // namespace tavik::call_answers
