#pragma once

#include <boost/json/value.hpp>

namespace tavik::packed_json {

// A copy of `value` laid out in one block of memory sized for it, for values that are kept long and never
// changed (the account's messages). Beside fewer allocator headers, the value then occupies one place of
// the heap instead of a score of small chunks scattered among short-lived ones.
//
// A copy made from the packed value (Boost.JSON copies with the source's memory resource) takes its memory
// from the ordinary heap and keeps the block alive while it exists. Safe to read and copy from several
// threads once made.
boost::json::value pack(const boost::json::value& value);

}  // namespace tavik::packed_json
