/*
 * Converts a transform descriptor to and from its JSON object, checking each field's type on the
 * way in, so a wrong one throws before a descriptor is returned.
 */
#include "message_pipeline/pipeline/transform_descriptor.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {

TransformDescriptor TransformDescriptor::fromJson(const boost::json::object& json) {
    TransformDescriptor d;
    d.id = json::requireString(json, "id");
    d.version = json::requireInt(json, "version");
    // Absent and null metadata both leave the map empty, and toJson then writes either one back as
    // {}.
    if (const auto* metadata = json.if_contains("metadata"); metadata != nullptr && !metadata->is_null()) {
        for (const auto& entry : json::asObject(*metadata, "metadata")) {
            d.metadata.set(std::string(entry.key()), json::asString(entry.value(), "metadata value"));
        }
    }
    return d;
}

boost::json::object TransformDescriptor::toJson() const {
    boost::json::object meta;
    for (const auto& [k, v] : metadata) meta.emplace(k, v);
    boost::json::object out;
    out.emplace("id", id);
    out.emplace("version", version);
    out.emplace("metadata", std::move(meta));
    return out;
}

}  // namespace tavik
