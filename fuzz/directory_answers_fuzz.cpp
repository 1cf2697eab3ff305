// The directory's server answers, one compact JSON object per line, merged in turn into the account's
// directory module as the controller does: {"chats": [...]} as GET /api/v1/chats, {"deletions": [...]} as
// GET /api/v1/chats/deletions, {"contacts": [...]} as GET /api/v1/contacts; {"module": {...}} replaces the
// stored module first (a damaged account file). A merge that is accepted must hold again when repeated
// without changing anything, and deletion marks never move backwards.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/directory/directory_state.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

constexpr std::string_view kUser = "me";

using json::objectOrEmpty;
using json::textOf;

std::int64_t throughOf(const bj::object& deletions, std::string_view key) {
    const auto* v = objectOrEmpty(deletions, key).if_contains("through");
    return v != nullptr && json::isInteger(*v) ? json::asInt(*v, "through") : 0;
}

// Applies one answer to a copy of the module; the copy is kept only when the merge succeeds (true).
template <typename Merge>
bool apply(bj::object& module, Merge merge) {
    bj::object edited = module;
    std::set<std::string> discard;
    try {
        merge(edited, discard);
    } catch (const Error&) {
        return false;
    }
    bj::object again = edited;
    std::set<std::string> discardAgain;
    try {
        merge(again, discardAgain);
    } catch (const Error&) {
        __builtin_trap();
    }
    if (again != edited) __builtin_trap();
    // The module is stored as text that the next start must read back.
    try {
        if (json::parse(json::compact(edited)) != edited) __builtin_trap();
    } catch (const Error&) {
        __builtin_trap();
    }
    module = std::move(edited);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bj::object module;
    for (const std::string_view line : fuzz::inputLines(data, size)) {
        const std::optional<bj::object> parsed = fuzz::inputObject(line);
        if (!parsed) return 0;
        const bj::object& answer = *parsed;

        if (const auto* stored = json::objectAt(answer, "module")) module = *stored;
        if (answer.contains("chats")) {
            const bool merged = apply(module, [&answer](bj::object& m, std::set<std::string>& discard) {
                directory_controller::mergeChatList(m, answer, kUser, discard);
            });
            const auto* list = merged ? answer.at("chats").if_array() : nullptr;
            const bj::object& chats = objectOrEmpty(module, "chats");
            for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
                // Each listed chat that is kept is one the account may hold.
                const auto* element = (*list)[i].if_object();
                const bj::string* id = element ? json::stringAt(*element, "id") : nullptr;
                if (id == nullptr || !chats.contains(*id)) continue;
                const bj::object& record = objectOrEmpty(chats, *id);
                if (directory_state::isCommunity(record)
                        ? !directory_state::isWellFormedCommunity(record)
                        : textOf(record, "creator_id") != kUser && textOf(record, "peer_id") != kUser) {
                    __builtin_trap();
                }
            }
        }
        if (const auto* list = answer.if_contains("deletions"); list != nullptr && list->is_array()) {
            const bj::object before = objectOrEmpty(module, "deletions");
            apply(module, [list](bj::object& m, std::set<std::string>& discard) {
                directory_controller::mergeDeletions(m, list->get_array(), discard);
            });
            for (const auto& kv : before) {
                if (throughOf(objectOrEmpty(module, "deletions"), kv.key()) < throughOf(before, kv.key())) {
                    __builtin_trap();
                }
            }
        }
        if (answer.contains("contacts")) {
            try {
                const bj::object contacts = directory_controller::readContacts(answer, "deleted");
                for (const auto& kv : contacts) {
                    if (!kv.value().is_string()) __builtin_trap();
                }
                module["contacts"] = contacts;
            } catch (const Error&) {
            }
        }
    }
    return 0;
}
