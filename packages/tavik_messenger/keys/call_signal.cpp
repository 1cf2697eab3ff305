/*
 * Writes and reads the payload of call messages: draft packs type and SDP as compact JSON, and
 * readSdp takes the SDP back out after checking it. Sender and receiver both derive the message id
 * through clientMessageId, so it needs no field of its own.
 */
#include "tavik_messenger/keys/call_signal.h"

#include <boost/json/object.hpp>

#include <QString>
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::call_signal {

MessageDraft draft(std::string_view type, std::string_view sdp) {
    boost::json::object payload;
    payload["type"] = type;
    payload["sdp"] = sdp;
    return MessageDraft::fromText(json::compact(payload), std::string(kContentType));
}

// Call "c1" with type "offer" gives "c1:offer", the same on both sides.
std::string clientMessageId(std::string_view callId, std::string_view type) {
    std::string id(callId);
    id += ':';
    id += type;
    return id;
}

std::string readSdp(const MessageDraft& opened, std::string_view expectedType) {
    const boost::json::object payload = json::parseObject(opened.text());
    const std::string sdp = json::requireString(payload, "sdp");
    const boost::json::value* type = payload.if_contains("type");
    // A type other than the expected one is refused, so one signal cannot stand in for another.
    if (!type || !type->is_string() || type->get_string() != expectedType)
        throw FormatError("Invalid call signal");
    // Length in UTF-16 code units, as the peer counts it.
    if (QString::fromStdString(sdp).size() > static_cast<qsizetype>(kMaxSdpLength) ||
        sdp.find("m=audio ") == std::string::npos || sdp.find("m=video ") != std::string::npos ||
        sdp.find("m=application ") != std::string::npos ||
        sdp.find("a=fingerprint:sha-256 ") == std::string::npos) {
        throw FormatError("Invalid SDP");
    }
    return sdp;
}

}  // namespace tavik::call_signal
