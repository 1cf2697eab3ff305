// Answers of the server read by the screens and controllers: a history page, a pad's status, the outgoing
// preparation offer, the bot list and a bot's credentials, a community record. Each reader either refuses
// with the system's own error or gives a result that is the same when the answer is written and read back
// (what a cache or the account file would do), keeps to its documented limits, and, for the credentials,
// writes a text that reads back to exactly the values it was given.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/bots/bot_credentials.h"
#include "tavik_messenger/bots/bot_record.h"
#include "tavik_messenger/communities/community_record.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/outgoing/outgoing_processing.h"
#include "tavik_messenger/timeline/history_page.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// An empty string passes, so a caller that needs a fixed length must check the size itself, as
// preparation does.
bool isLowerHex(const std::string& s) {
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The outcome of a reader as comparable text; "refused" for the system's own errors.
template <typename Read>
std::string outcome(Read read) {
    // Only Error counts as a refusal. Any other exception from a reader leaves the fuzz entry
    // uncaught and ends the run as a finding.
    try {
        return read();
    } catch (const Error&) {
        return "refused";
    }
}

std::string historyPage(const bj::object& answer) {
    const HistoryPage page = history_page::read(answer);
    const bj::value* more = answer.if_contains("has_more");
    // The flag holds only for a JSON true: an absent has_more, a 1 or a "true" in quotes must all
    // read as false.
    if (page.hasMore != (more != nullptr && more->is_bool() && more->get_bool())) __builtin_trap();
    // No entry may be dropped silently. The lookup relies on the reader having refused an answer
    // without a messages array.
    if (page.messages.size() != answer.at("messages").get_array().size()) __builtin_trap();
    std::string out = page.hasMore ? "more" : "end";
    for (const auto& message : page.messages) {
        out += '|' + history_page::identity(message);
        // A message without a sequence adds no '#' part, so it stays distinct from one whose
        // sequence is 0.
        if (const auto sequence = history_page::sequence(message)) out += '#' + std::to_string(*sequence);
    }
    return out;
}

std::string padStatus(const bj::object& answer) {
    const OtpPadStatus status = OtpPadStatus::fromJson(answer);
    const bj::value* owned = answer.if_contains("writer_owned");
    if (status.writerOwned != (owned != nullptr && owned->is_bool() && owned->get_bool())) __builtin_trap();
    // An absent count is written as -1: used 3, remaining absent, owned and not registered gives
    // "3,-1,10".
    return std::to_string(status.used.value_or(-1)) + ',' + std::to_string(status.remaining.value_or(-1)) +
           ',' + std::to_string(status.writerOwned) + std::to_string(status.writerRegistered);
}

std::string preparation(const bj::object& answer) {
    const outgoing_processing::Offer offer = outgoing_processing::readAnswer(answer);
    const std::string_view status = json::textOf(answer, "status");
    // The checks run one way only: a flag or result demands its status, but a status alone demands
    // nothing. With the two checks below, at most one of notRequired, processed and failed can
    // hold.
    if (offer.notRequired && (status != "not_required" || offer.processed || offer.failed)) __builtin_trap();
    if ((offer.processed || offer.failed) && status != "ready") __builtin_trap();
    if (offer.processed && offer.failed) __builtin_trap();
    if (offer.processingId && (offer.processingId->size() != 64 || !isLowerHex(*offer.processingId)))
        __builtin_trap();
    if (offer.processed && offer.processed->bytes().size() > outgoing_processing::kMaxResultBytes)
        __builtin_trap();
    std::string out = std::to_string(offer.notRequired) + std::to_string(offer.failed) +
                      offer.processingId.value_or("-");
    if (offer.processed) {
        out += offer.processed->contentType() + ':';
        // Pointer and length are passed together because the result may contain zero bytes, which
        // a plain C string would cut off.
        out.append(reinterpret_cast<const char*>(offer.processed->bytes().data()),
                   offer.processed->bytes().size());
    }
    return out;
}

std::string bots(const bj::object& answer) {
    std::string out;
    // Nothing is checked per bot here; the joined lines only serve check, which compares them
    // between the two reads. An empty list gives an empty text, distinct from "refused".
    for (const bj::object& bot : bot_record::readList(answer)) {
        out += bot_record::subtitle(bot, bot_record::shownWebhook(bot)).toStdString() + '|' + json::compact(bot_record::fields(bot)) + '|' +
               std::to_string(bot_record::relevant(bot, std::nullopt)) + '\n';
    }
    return out;
}

std::string credentials(const bj::object& answer) {
    // Fixed here, so that the last check can prove that the answer never replaces the origin the
    // caller passed.
    const std::string origin = "https://chat.example.org";
    const auto read = bot_credentials::fromReply(origin, answer);
    if (!read) return "none";
    const std::string text = bot_credentials::text(*read);
    bj::object back;
    // Caught here because an Error that escaped would reach outcome and pass as an ordinary
    // refusal, hiding a text that cannot be parsed.
    try {
        back = json::parseObject(text);
    } catch (const Error&) {
        __builtin_trap();
    }
    // Both arrays run in step and in the order the text must have, since a Boost.JSON object
    // iterates in insertion order.
    const char* keys[] = {"api_base", "bot_id", "api_token", "webhook_secret"};
    const std::string* values[] = {&read->apiBase, &read->botId, &read->apiToken, &read->webhookSecret};
    // Must come before the loop: it keeps i below 4, the length of both arrays.
    if (back.size() != 4) __builtin_trap();
    std::size_t i = 0;
    for (const auto& kv : back) {
        if (kv.key() != keys[i] || !kv.value().is_string() || kv.value().get_string() != *values[i])
            __builtin_trap();
        ++i;
    }
    if (read->apiBase != origin) __builtin_trap();
    return text;
}

std::string community(const bj::object& record) {
    const std::int64_t members = community_record::memberCount(record);
    const bj::value* count = record.if_contains("member_count");
    // Only the absent field has a fixed answer, 0. A count that is present is checked just for
    // reading the same twice.
    if (count == nullptr && members != 0) __builtin_trap();
    return community_record::id(record) + '|' + community_record::title(record).toStdString() + '|' +
           community_record::description(record).toStdString() + '|' +
           std::to_string(community_record::isChannel(record)) + std::to_string(members) + '|' +
           community_record::viewerRole(record) + std::to_string(community_record::viewerMuted(record));
}

// Runs one reader on the answer and on its reparsed compact text, then compares the outcomes. A
// refusal must repeat as well, since it too becomes text.
template <typename Read>
void check(const bj::object& answer, Read read) {
    const std::string first = outcome([&] { return read(answer); });
    bj::object again;
    try {
        again = json::parseObject(json::compact(answer));
    } catch (const Error&) {
        __builtin_trap();
    }
    // Object equality goes by key and value, not by member order. It is tested first, so that a
    // differing outcome below points to the reader and not to the JSON round trip.
    if (again != answer) __builtin_trap();
    if (outcome([&] { return read(again); }) != first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no selector, and size - 1 would wrap around to a huge length.
    if (size == 0) return 0;
    // First byte: which answer; the rest: its JSON text.
    const std::optional<bj::object> parsed = fuzz::inputObject(fuzz::inputText(data + 1, size - 1));
    if (!parsed) return 0;
    const bj::object& answer = *parsed;
    // The remainder spreads all 256 byte values over the six readers: 10 gives 4, the credentials,
    // and 53 gives 5, which falls to default, the community record.
    switch (data[0] % 6) {
        case 0:
            check(answer, historyPage);
            break;
        case 1:
            check(answer, padStatus);
            break;
        case 2:
            check(answer, preparation);
            break;
        case 3:
            check(answer, bots);
            break;
        case 4:
            check(answer, credentials);
            break;
        default:
            check(answer, community);
            break;
    }
    return 0;
}
