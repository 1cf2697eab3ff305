#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace tavik::packed_json {

// A copy of `value` laid out in one block of memory sized for it, for values that are kept long and never
// changed (the account's messages). Beside fewer allocator headers, the value then occupies one place of
// the heap instead of a score of small chunks scattered among short-lived ones.
//
// A copy made from the packed value (Boost.JSON copies with the source's memory resource) takes its memory
// from the ordinary heap and keeps the block alive while it exists. Safe to read and copy from several
// threads once made.
boost::json::value pack(const boost::json::value& value);

// The largest block packAll fills with neighbouring values (one value larger than this has a block of its
// own): a sync page of messages fits in one.
constexpr std::size_t kBlockBytes = 256 * 1024;

// Copies of `values` as pack makes them, neighbours sharing blocks of up to kBlockBytes: one allocation for
// many messages. A block lives while any value in it (or a copy made from one) does. `packedOne(i)` is
// called once values[i] has been copied; a caller loading a large history frees the source there.
std::vector<boost::json::value> packAll(std::span<const boost::json::value* const> values,
                                        const std::function<void(std::size_t)>& packedOne = {});

}  // namespace tavik::packed_json
