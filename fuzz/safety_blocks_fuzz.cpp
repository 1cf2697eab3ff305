// The safety page's list of blocked users as the server answers it. The list is taken whole or refused with
// the system's own error, never in part: a missing or null list is an empty one, anything else that is not an
// array of objects is refused, and what is taken is each entry as sent, in order.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_input.h"
#include "tavik_messenger/safety/safety_blocks.h"

namespace bj = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<bj::object> input = tavik::fuzz::inputObject(data, size);
    if (!input) return 0;
    const bj::object& answer = *input;
    const bj::value* list = answer.if_contains("blocks");
    const bool empty = list == nullptr || list->is_null();
    bool wellFormed = empty || list->is_array();
    if (!empty && wellFormed) {
        for (const bj::value& item : list->get_array()) wellFormed = wellFormed && item.is_object();
    }
    const std::optional<std::vector<bj::object>> read =
        tavik::fuzz::readExactlyWhen(wellFormed, [&] { return tavik::safety_ui::readBlocks(answer); });
    if (!read) return 0;
    const std::vector<bj::object>& blocks = *read;
    if (empty) {
        if (!blocks.empty()) __builtin_trap();
        return 0;
    }
    if (blocks.size() != list->get_array().size()) __builtin_trap();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] != list->get_array()[i].get_object()) __builtin_trap();
    }
    return 0;
}
