/*
 * Copies the server's list of blocked users out of its answer; one element of the wrong kind
 * aborts the whole read.
 */
#include "tavik_messenger/safety/safety_blocks.h"

#include <boost/json/array.hpp>

#include "message_pipeline/core/errors.h"

namespace tavik::safety_ui {

namespace bj = boost::json;

std::vector<bj::object> readBlocks(const bj::object& answer) {
    std::vector<bj::object> blocks;
    const bj::value* list = answer.if_contains("blocks");
    if (list == nullptr || list->is_null()) return blocks;
    if (!list->is_array()) throw FormatError("Invalid blocks");
    for (const bj::value& item : list->get_array()) {
        if (!item.is_object()) throw FormatError("Invalid blocks");
        // Copied, so the result does not depend on the answer it came from.
        blocks.push_back(item.get_object());
    }
    return blocks;
}

}  // namespace tavik::safety_ui
