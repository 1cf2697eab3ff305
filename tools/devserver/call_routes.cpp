/*
 * Passes the offer and answer of a call between two users of a direct chat and keeps the call's
 * state. A call goes from "ringing" to "connecting" on accept, to "active" on answer and to
 * "ended" on end; reject, end and sweep can finish it earlier. There is no timer: handlers that
 * work with calls run sweep first, so overdue calls are closed before anything is decided on them.
 * Each side is tied to one device, whose heartbeats keep the call from being counted as silent.
 * Repeating a start, accept or answer whose reply was lost gives the same call back.
 */
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"

#include <algorithm>
#include <vector>

namespace tavik::devserver {
namespace {

namespace bj = boost::json;

// Call and device ids are both chosen by the client and have this many lower-case hex digits.
constexpr std::size_t kIdLength = 32;
// A signal carries one SDP of at most 48,000 characters, sealed and base64-encoded.
constexpr std::size_t kMaxSignalJson = 96 * 1024;
// The list answer holds at most this many of the user's newest calls.
constexpr std::size_t kListLength = 50;

std::string requireId(const bj::object& body, std::string_view key) {
    std::string text = json::requireString(body, key);
    if (!hex::isLowerHex(text, kIdLength)) throw Refusal(400, "invalid_request");
    return text;
}

// Measured on the compact JSON, so spaces between the parts of the request do not count. The
// signal is stored and passed on without a look inside.
bj::object requireSignal(const bj::object& body) {
    const bj::object& signal = json::requireObject(body, "signal");
    if (json::compact(signal).size() > kMaxSignalJson) throw Refusal(413, "signal_too_large");
    return signal;
}

// The record both parties see. "callee_device" is left out until a device accepts and "answer"
// until one is given; the times of the last heartbeats stay on the server.
bj::object describe(const Call& call) {
    bj::object record;
    record["id"] = call.id;
    record["chat_id"] = call.chatId;
    record["caller"] = call.caller;
    record["callee"] = call.callee;
    record["caller_device"] = call.callerDevice;
    if (!call.calleeDevice.empty()) record["callee_device"] = call.calleeDevice;
    record["state"] = call.state;
    record["mode"] = call.mode;
    record["offer"] = call.offer;
    if (call.answer) record["answer"] = *call.answer;
    record["created"] = call.created;
    return record;
}

Reply callReply(const Call& call) {
    return Reply::json({{"call", describe(call)}});
}

// Calls nobody answered, and calls whose owning device went silent, end here: the server decides the
// final states, so a client that vanished never leaves its peer in a live call.
void sweep(State& state) {
    const std::int64_t now = nowSeconds();
    for (auto& [id, call] : state.calls) {
        // A finished call keeps its final state, so the first ending is the one that stands.
        if (!call.live()) continue;
        if (call.state == "ringing") {
            // The limit itself still counts as ringing: with callRingSeconds at 30, a call created
            // at 1000 rings at 1030 and is missed at 1031. When both limits have passed, "missed"
            // wins over "cancelled".
            if (now - call.created > state.callRingSeconds) call.state = "missed";
            else if (now - call.callerSeen > state.callSilenceSeconds) call.state = "cancelled";
            // `calleeSeen` is first set by accept, so a ringing call must not reach the test for
            // silence on both sides.
            continue;
        }
        if (now - call.callerSeen > state.callSilenceSeconds || now - call.calleeSeen > state.callSilenceSeconds)
            call.state = "disconnected";
    }
}

// Counts calls in either role. Run sweep beforehand, or a call that has run out still makes its
// parties busy.
bool inLiveCall(const State& state, const std::string& userId) {
    return std::any_of(state.calls.begin(), state.calls.end(), [&](const auto& entry) {
        const Call& call = entry.second;
        return call.live() && (call.caller == userId || call.callee == userId);
    });
}

// The call `id` of which the user is a party; 404 for anyone else, so ids of other users' calls stay unknown.
Call& partyCall(State& state, const User& user, const std::string& id) {
    const auto it = state.calls.find(id);
    if (it == state.calls.end() || (it->second.caller != user.id && it->second.callee != user.id))
        throw Refusal(404, "not_found");
    return it->second;
}

Reply list(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto device = request.queryValue(QStringLiteral("device"));
    if (!device || !hex::isLowerHex(device->toStdString(), kIdLength)) throw Refusal(400, "invalid_request");
    sweep(state);
    std::vector<const Call*> mine;
    for (const auto& [id, call] : state.calls)
        if (call.caller == user.id || call.callee == user.id) mine.push_back(&call);
    // Newest first. The serial is used rather than `created`, which counts whole seconds and
    // cannot order two calls of the same second. Sorting must come before the cut to the list's
    // length, or newer calls could be lost.
    std::sort(mine.begin(), mine.end(), [](const Call* a, const Call* b) { return a->serial > b->serial; });
    if (mine.size() > kListLength) mine.resize(kListLength);
    bj::array calls;
    for (const Call* call : mine) calls.push_back(describe(*call));
    return Reply::json({{"calls", std::move(calls)}});
}

Reply ice(State& state, const Request& request) {
    state.requireUser(request);
    return Reply::json(state.iceConfiguration);
}

Reply start(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const bj::object body = request.jsonBody();
    const std::string device = requireId(body, "device");
    const std::string id = requireId(body, "id");
    const std::string chatId = json::requireString(body, "chat_id");
    bj::object signal = requireSignal(body);
    sweep(state);

    const auto chat = state.chats.find(chatId);
    // A chat that is missing, deleted, not direct or not the user's gets one and the same 404.
    if (chat == state.chats.end() || chat->second.deleted || chat->second.type != "direct" ||
        !chat->second.hasMember(user.id))
        throw Refusal(404, "not_found");
    if (chat->second.mode != "cloud" && chat->second.mode != "dh") throw Refusal(400, "call_not_allowed");
    // The callee is the chat's other party: the peer if the creator calls, the creator if the peer
    // does. The next line refuses a chat that has no peer or whose two sides are the same user.
    const std::string callee = chat->second.creatorId == user.id ? chat->second.peerId : chat->second.creatorId;
    if (callee.empty() || callee == user.id) throw Refusal(400, "call_not_allowed");

    // Must come before the busy test: on a retry the caller is already in this very call and would
    // be refused as busy. The retry must match in device, chat and offer, and a call that has
    // ended since is a conflict, so its id cannot be used again.
    if (const auto existing = state.calls.find(id); existing != state.calls.end()) {
        // A retry of a start whose answer was lost gets the same call back.
        const Call& call = existing->second;
        if (call.caller == user.id && call.callerDevice == device && call.chatId == chatId &&
            call.offer == signal && call.live())
            return callReply(call);
        throw Refusal(409, "call_exists");
    }
    if (inLiveCall(state, user.id) || inLiveCall(state, callee)) throw Refusal(409, "busy");

    Call call;
    call.id = id;
    call.chatId = chatId;
    call.caller = user.id;
    call.callee = callee;
    call.callerDevice = device;
    call.state = "ringing";
    call.mode = chat->second.mode;
    call.offer = std::move(signal);
    call.created = nowSeconds();
    // Grows with each call and gives list its order.
    call.serial = ++state.lastCallSerial;
    // Starts the caller's time of silence at once: a caller that sends no heartbeat has its
    // ringing call cancelled by sweep, unless it is missed first.
    call.callerSeen = call.created;
    return callReply(state.calls[id] = std::move(call));
}

Reply accept(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const bj::object body = request.jsonBody();
    const std::string device = requireId(body, "device");
    sweep(state);
    Call& call = partyCall(state, user, requireId(body, "id"));
    // The caller is a party and may know of the call, so this is a 403 and not the 404 that
    // strangers get.
    if (call.callee != user.id) throw Refusal(403, "forbidden");
    // A repeat from the device that accepted. Another device of the callee finds the call no
    // longer ringing and gets 409, so the first device to accept has it.
    if (call.state == "connecting" && call.calleeDevice == device && !call.answer) return callReply(call);
    if (call.state != "ringing") throw Refusal(409, "not_ringing");
    call.state = "connecting";
    call.calleeDevice = device;
    // From here on sweep watches the callee's silence too, so its time has to start now.
    call.calleeSeen = nowSeconds();
    return callReply(call);
}

Reply answer(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const bj::object body = request.jsonBody();
    const std::string device = requireId(body, "device");
    const std::string id = requireId(body, "id");
    bj::object signal = requireSignal(body);
    sweep(state);
    Call& call = partyCall(state, user, id);
    if (call.callee != user.id) throw Refusal(403, "forbidden");
    // While the call rings `calleeDevice` is empty and matches no valid id, so an answer before
    // accept is refused here.
    if (call.calleeDevice != device) throw Refusal(409, "not_owner");
    // The same answer sent again is taken as a retry; a different one falls through to the 409, as
    // the caller may already have used the first.
    if (call.state == "active" && call.answer == signal) return callReply(call);
    if (call.state != "connecting" || call.answer) throw Refusal(409, "not_connecting");
    call.answer = std::move(signal);
    call.state = "active";
    call.calleeSeen = nowSeconds();
    return callReply(call);
}

Reply heartbeat(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const bj::object body = request.jsonBody();
    const std::string device = requireId(body, "device");
    // Sweeping first means that a heartbeat coming after the limit finds the call already closed
    // and cannot bring it back.
    sweep(state);
    Call& call = partyCall(state, user, requireId(body, "id"));
    if (!call.live()) throw Refusal(409, "call_over");
    const bool caller = call.caller == user.id;
    // A callee's device has to accept before its heartbeats count; until then there is no device
    // to match.
    if ((caller ? call.callerDevice : call.calleeDevice) != device) throw Refusal(409, "not_owner");
    (caller ? call.callerSeen : call.calleeSeen) = nowSeconds();
    return Reply::json({});
}

Reply reject(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const bj::object body = request.jsonBody();
    // Checked for its form alone: a ringing call belongs to none of the callee's devices yet, so
    // each of them may decline it.
    requireId(body, "device");
    sweep(state);
    Call& call = partyCall(state, user, requireId(body, "id"));
    if (call.callee != user.id) throw Refusal(403, "forbidden");
    // A call that is over is answered as a success, so a repeated reject does no harm and the
    // earlier final state stays.
    if (!call.live()) return Reply::json({});
    // Once a device has accepted, the call can no longer be declined; hanging up goes through end.
    if (call.state != "ringing") throw Refusal(409, "not_ringing");
    call.state = "declined";
    return Reply::json({});
}

Reply end(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const bj::object body = request.jsonBody();
    const std::string device = requireId(body, "device");
    sweep(state);
    Call& call = partyCall(state, user, requireId(body, "id"));
    if (!call.live()) return Reply::json({});
    const bool caller = call.caller == user.id;
    if (call.state == "ringing") {
        // While it rings, the caller must use the device that started the call, but the callee may
        // end it from any device, which counts as declining.
        if (caller && call.callerDevice != device) throw Refusal(409, "not_owner");
        call.state = caller ? "cancelled" : "declined";
        return Reply::json({});
    }
    // Only the device that holds the call may hang it up; another device of the same user does not own it.
    if ((caller ? call.callerDevice : call.calleeDevice) != device) throw Refusal(409, "not_owner");
    call.state = "ended";
    return Reply::json({});
}

}  // namespace

// The handlers keep a pointer to `state`, so it must outlive the router.
void addCallRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("GET", "/api/v1/calls", [s](const Request& r) { return list(*s, r); });
    router.add("GET", "/api/v1/calls/ice", [s](const Request& r) { return ice(*s, r); });
    router.add("POST", "/api/v1/calls/start", [s](const Request& r) { return start(*s, r); });
    router.add("POST", "/api/v1/calls/accept", [s](const Request& r) { return accept(*s, r); });
    router.add("POST", "/api/v1/calls/answer", [s](const Request& r) { return answer(*s, r); });
    router.add("POST", "/api/v1/calls/heartbeat", [s](const Request& r) { return heartbeat(*s, r); });
    router.add("POST", "/api/v1/calls/reject", [s](const Request& r) { return reject(*s, r); });
    router.add("POST", "/api/v1/calls/end", [s](const Request& r) { return end(*s, r); });
}

}  // namespace tavik::devserver
