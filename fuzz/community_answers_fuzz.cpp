// The server's answers to the community screens: a community's page and a page of the catalogue. The input
// is one answer, read both ways. A reader takes all of a well-formed answer or refuses it with the system's own
// error: what it took is exactly what the answer held, in order, and every record it hands to a screen reads
// within the shapes the screens rely on (a member count of 0..2^53).
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_input.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/communities/community_answers.h"
#include "tavik_messenger/communities/community_record.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// Runs on each record a reader hands back, from both checkInfo and checkPage, and traps when the
// accessors leave the range or type the screens expect.
void checkRecord(const ChatRecord& record) {
    const std::int64_t members = community_record::memberCount(record);
    // Both ends are allowed: 0 and 9007199254740992 (2^53), up to which a double holds every
    // integer exactly.
    if (members < 0 || members > (std::int64_t{1} << 53)) __builtin_trap();
    const bj::value* type = record.if_contains("type");
    // A missing type, or one that is not a string, must read as not a channel; the comparison is
    // exact, so "Channel" is not one either.
    if (community_record::isChannel(record) != (type != nullptr && type->is_string() && type->get_string() == "channel"))
        __builtin_trap();
}

void checkInfo(const bj::object& answer) {
    const bj::value* chat = answer.if_contains("chat");
    const bj::value* members = answer.if_contains("members");
    bool wellFormed = chat != nullptr && chat->is_object() && members != nullptr && members->is_array();
    if (wellFormed) {
        // An entry that is not an object leaves user null and so spoils the whole answer. A role
        // may be absent, but a JSON null role is a present value that is not a string, so it
        // counts as malformed. An empty list passes.
        for (const bj::value& item : members->get_array()) {
            const bj::object* entry = item.if_object();
            const bj::value* user = entry != nullptr ? entry->if_contains("user_id") : nullptr;
            const bj::value* role = entry != nullptr ? entry->if_contains("role") : nullptr;
            wellFormed = wellFormed && user != nullptr && user->is_string() && (role == nullptr || role->is_string());
        }
    }
    // The unchecked uses of chat and members below rely on a value coming back only when
    // wellFormed held.
    const std::optional<community_answers::Info> read =
        fuzz::readExactlyWhen(wellFormed, [&] { return community_answers::readInfo(answer); });
    if (!read) return;
    const community_answers::Info& info = *read;
    if (info.chat != chat->get_object()) __builtin_trap();
    const bj::array& list = members->get_array();
    // Equal sizes must be settled first, since the loop indexes both lists with one counter.
    if (info.members.size() != list.size()) __builtin_trap();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bj::object& entry = list[i].get_object();
        if (info.members[i].userId != std::string_view(entry.at("user_id").get_string())) __builtin_trap();
        // The role may be missing here, and at() would throw for it.
        if (info.members[i].role != json::stringOf(entry, "role")) __builtin_trap();
    }
    const bj::value* bots = answer.if_contains("group_bots_enabled");
    // This flag never makes an answer malformed: absent, 1 or "true" must all read as false.
    if (info.groupBotsEnabled != (bots != nullptr && bots->is_bool() && bots->get_bool())) __builtin_trap();
    checkRecord(info.chat);
}

void checkPage(bj::object answer) {
    // readPage gets a mutable answer, so the expected values, and the list and cursor pointers,
    // come from this untouched copy.
    const bj::object original = answer;
    const bj::value* list = original.if_contains("communities");
    const bj::value* cursor = original.if_contains("next_cursor");
    // The cursor must be present as a string, though it may be empty; has_more is not required.
    bool wellFormed = list != nullptr && list->is_array() && cursor != nullptr && cursor->is_string();
    if (wellFormed) {
        for (const bj::value& item : list->get_array()) wellFormed = wellFormed && item.is_object();
    }
    const std::optional<community_answers::CatalogPage> read =
        fuzz::readExactlyWhen(wellFormed, [&] { return community_answers::readPage(answer); });
    if (!read) return;
    const community_answers::CatalogPage& page = *read;
    if (page.nextCursor != std::string_view(cursor->get_string())) __builtin_trap();
    if (page.communities.size() != list->get_array().size()) __builtin_trap();
    for (std::size_t i = 0; i < page.communities.size(); ++i) {
        if (page.communities[i] != list->get_array()[i].get_object()) __builtin_trap();
        checkRecord(page.communities[i]);
    }
    const bj::value* more = original.if_contains("has_more");
    if (page.hasMore != (more != nullptr && more->is_bool() && more->get_bool())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<bj::object> answer = fuzz::inputObject(data, size);
    if (!answer) return 0;
    // checkInfo only borrows the answer, so it has to run before checkPage, which takes it by
    // move.
    checkInfo(*answer);
    checkPage(std::move(*answer));
    return 0;
}
