#pragma once

// The safety page's list of blocked users as the server answers it (GET /api/v1/safety/blocks).

#include <boost/json/object.hpp>

#include <vector>

namespace tavik::safety_ui {

// The answer's "blocks" elements, each an object; a missing or null list is empty. FormatError when the
// list is anything else or holds anything but objects: a half-read list is never shown.
std::vector<boost::json::object> readBlocks(const boost::json::object& answer);

}  // namespace tavik::safety_ui
