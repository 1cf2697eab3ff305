/*
 * Converts an envelope to and from JSON, leaving each entry of the transform list to
 * TransformDescriptor.
 */
#include "message_pipeline/pipeline/message_envelope.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {

MessageEnvelope MessageEnvelope::fromJson(const boost::json::object& json) {
    MessageEnvelope e;
    e.version = json::requireInt(json, "version");
    e.contentType = json::requireString(json, "content_type");
    e.body = json::requireString(json, "body");
    // A missing or null list counts as empty, while toJson writes the array even when it has no
    // entries.
    if (const auto* transforms = json.if_contains("transforms");
        transforms != nullptr && !transforms->is_null()) {
        if (!transforms->is_array()) throw TypeError("Expected array for transforms");
        // The order must survive in both directions, because the receiving pipeline undoes the
        // transforms starting from the last entry.
        for (const auto& item : transforms->get_array()) {
            e.transforms.push_back(TransformDescriptor::fromJson(json::asObject(item, "transform")));
        }
    }
    return e;
}

boost::json::object MessageEnvelope::toJson() const {
    boost::json::array list;
    list.reserve(transforms.size());
    for (const auto& t : transforms) list.emplace_back(t.toJson());
    boost::json::object out;
    out.emplace("version", version);
    out.emplace("content_type", contentType);
    out.emplace("body", body);
    out.emplace("transforms", std::move(list));
    return out;
}

}  // namespace tavik
