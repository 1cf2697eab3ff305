#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "message_pipeline/pipeline/transform_descriptor.h"

namespace tavik {

// The wire form of a message content: the content type in clear, the payload after all transforms as
// standard base64, and the transforms in the order they were applied.
struct MessageEnvelope {
    std::int64_t version = 1;
    std::string contentType;
    std::string body;
    std::vector<TransformDescriptor> transforms;

    // Type checks only; the version and the limits are checked when the envelope is received. TypeError.
    static MessageEnvelope fromJson(const boost::json::object& json);
    // {"version", "content_type", "body", "transforms"} in this order.
    boost::json::object toJson() const;

    bool operator==(const MessageEnvelope&) const = default;
};

}  // namespace tavik
