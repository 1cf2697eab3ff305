#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

// Server records this client will never show whole: a peer may send far more than a message can carry
// (the server takes bodies up to a megabyte), and keeping such a record whole would cost memory, the
// account file's size and every write of it. It is kept without its content, with the reason.
namespace tavik::reliable_client {

// The key a kept record names its refusal under, and the reason for content over what a message may carry.
inline constexpr std::string_view kRefusedKey = "refused";
inline constexpr std::string_view kTooLarge = "too_large";

// Room for the envelope around the body (its type and the transforms' metadata): a few hundred bytes in
// practice, and far below this.
inline constexpr std::size_t kMaxEnvelopeRest = 65536;

// Why `record` cannot be kept whole, or nothing when it can: kTooLarge for a "content" whose body is longer
// than the pipeline opens, or whose other members take more than kMaxEnvelopeRest.
std::optional<std::string_view> refusalOf(const boost::json::object& record);
// A record kept without its content: a string "refused".
bool isRefused(const boost::json::object& record);
// `record` without its content, naming `reason`: its id, sequence, sender, recipient, chat, client message
// id, time and moderation flags, the members that place and label it.
boost::json::object refusedRecord(const boost::json::object& record, std::string_view reason);
// The form a record is kept in: its refused record when it cannot be kept whole, else nothing (keep it).
std::optional<boost::json::object> refusedForm(const boost::json::value& record);

}  // namespace tavik::reliable_client
