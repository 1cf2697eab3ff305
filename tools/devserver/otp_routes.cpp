#include <algorithm>

#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

// Far above any pad file a client can import; it only keeps the numbers sane.
constexpr std::int64_t kMaxRows = 1'000'000;
constexpr std::size_t kWriterIdHexLength = 32;

struct PadRequest {
    std::string chatId;
    std::string padId;
    std::int64_t rows = 0;
    std::string writerId;
    // The index of the requesting user among the chat's two users in ascending order.
    int direction = 0;
};

// Reads and checks what reserve and status share: a direct chat of the user, a well-formed pad and writer.
PadRequest readPadRequest(const State& state, const User& user, const boost::json::object& body) {
    PadRequest pad;
    pad.chatId = json::requireString(body, "chat_id");
    pad.padId = json::requireString(body, "pad_id");
    pad.rows = json::requireInt(body, "rows");
    pad.writerId = json::requireString(body, "writer_id");
    if (!ids::isId(pad.chatId) || !ids::isId(pad.padId) ||
        !hex::isLowerHex(pad.writerId, kWriterIdHexLength) || pad.rows < 1 || pad.rows > kMaxRows) {
        throw Refusal(400, "invalid_request");
    }
    const auto chat = state.chats.find(pad.chatId);
    if (chat == state.chats.end() || chat->second.deleted || !chat->second.hasMember(user.id))
        throw Refusal(404, "chat_not_found");
    if (chat->second.isCommunity()) throw Refusal(400, "invalid_request");
    pad.direction = user.id == std::min(chat->second.creatorId, chat->second.peerId) ? 0 : 1;
    return pad;
}

// A pad serves one chat with one row count for good.
void checkBinding(const OtpPadUse& use, const PadRequest& pad) {
    if (use.chatId != pad.chatId || use.rows != pad.rows)
        throw Refusal(409, "otp_binding_or_writer_conflict");
}

// Hands out the next unused row of the caller's direction. The first reservation binds the pad to the chat
// and registers the caller's writer for its direction; another writer of that direction is refused, so two
// installations never seal with the same rows. Rows are never handed out twice, also not to a repeated
// request for the same message: a row whose answer was lost is skipped, not reused.
Reply reserve(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const PadRequest pad = readPadRequest(state, user, body);
    const std::string clientMessageId = json::requireString(body, "client_message_id");
    if (!ids::isId(clientMessageId)) throw Refusal(400, "invalid_request");

    const auto known = state.otpPads.find(pad.padId);
    if (known != state.otpPads.end()) checkBinding(known->second, pad);
    OtpPadUse use = known != state.otpPads.end() ? known->second : OtpPadUse{pad.chatId, pad.rows, {}};
    auto& direction = use.directions[pad.direction];
    if (!direction.writerId.empty() && direction.writerId != pad.writerId)
        throw Refusal(409, "otp_binding_or_writer_conflict");
    if (direction.used >= pad.rows) throw Refusal(409, "otp_exhausted");
    direction.writerId = pad.writerId;
    const std::int64_t row = ++direction.used;
    direction.reservedFor[row] = clientMessageId;
    const std::int64_t remaining = pad.rows - direction.used;
    state.otpPads[pad.padId] = std::move(use);

    boost::json::object answer;
    answer["row"] = row;
    answer["remaining"] = remaining;
    return Reply::json(answer);
}

// The caller's direction of a pad in a chat; a pad nobody reserved from yet reports all rows free.
Reply status(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const PadRequest pad = readPadRequest(state, user, body);
    OtpPadUse::Direction direction;
    if (const auto known = state.otpPads.find(pad.padId); known != state.otpPads.end()) {
        checkBinding(known->second, pad);
        direction = known->second.directions[pad.direction];
    }
    boost::json::object answer;
    answer["used"] = direction.used;
    answer["remaining"] = pad.rows - direction.used;
    answer["writer_owned"] = !direction.writerId.empty() && direction.writerId == pad.writerId;
    answer["writer_registered"] = !direction.writerId.empty();
    return Reply::json(answer);
}

}  // namespace

void addOtpRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/otp/reserve", [s](const Request& r) { return reserve(*s, r); });
    router.add("POST", "/api/v1/otp/status", [s](const Request& r) { return status(*s, r); });
}

}  // namespace tavik::devserver
