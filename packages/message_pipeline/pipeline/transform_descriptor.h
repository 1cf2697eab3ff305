#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

#include "message_pipeline/pipeline/string_map.h"

namespace tavik {

// One applied transform in an envelope.
struct TransformDescriptor {
    std::string id;
    std::int64_t version = 0;
    StringMap metadata;

    // id must be a string, version an integer, metadata absent or an object of strings; else TypeError.
    static TransformDescriptor fromJson(const boost::json::object& json);
    // {"id", "version", "metadata"} in this order.
    boost::json::object toJson() const;

    bool operator==(const TransformDescriptor&) const = default;
};

}  // namespace tavik
