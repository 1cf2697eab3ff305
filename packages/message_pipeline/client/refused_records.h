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

// The key a kept record names its refusal under, and the reasons: more than a message may carry, and what
// no reader of the account's documents could take once it is inside them (nesting too deep, a number out of
// range).
inline constexpr std::string_view kRefusedKey = "refused";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kUnreadable = "unreadable";

// Room for everything of a record but its text body: the envelope's type and the transforms' metadata, the
// ids and times around it. A few hundred bytes in practice, and far below this.
inline constexpr std::size_t kMaxEnvelopeRest = 65536;
// Nesting levels a record kept whole may have, the record itself being the first. What a server taking
// JSON bodies 32 levels deep stores; the account file holds such a record two levels further in.
inline constexpr std::size_t kMaxRecordDepth = 32;

// The longest text a refused record keeps under one of its keys.
inline constexpr std::size_t kMaxKeptText = 4096;

// Why `record` cannot be kept whole, or nothing when it can: kUnreadable for a record nested deeper than
// kMaxRecordDepth, whatever else; kTooLarge for a text "body" of its "content" longer than the pipeline
// opens, or for the rest of the record, a body that is no text included, taking more than kMaxEnvelopeRest.
std::optional<std::string_view> refusalOf(const boost::json::object& record);
// Whether a refused record keeps the member `key` (refusedRecord).
bool keptWhenRefused(std::string_view key);
// A record kept without its content: a string "refused".
bool isRefused(const boost::json::object& record);
// Why `record` is not kept whole: the reason it was refused under, else refusalOf.
std::optional<std::string_view> refusalReason(const boost::json::object& record);
// `record` without its content, naming `reason`: its id, sequence, sender, recipient, chat, client message
// id, time and moderation flags, the members that place and label it, where they hold no array or object
// and no text over kMaxKeptText.
boost::json::object refusedRecord(const boost::json::object& record, std::string_view reason);
// The form a record is kept in: its refused record when it cannot be kept whole, else nothing (keep it).
std::optional<boost::json::object> refusedForm(const boost::json::value& record);

}  // namespace tavik::reliable_client
