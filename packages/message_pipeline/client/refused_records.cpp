#include "message_pipeline/client/refused_records.h"

#include <array>

#include "message_pipeline/core/utf8.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik::reliable_client {
namespace {

namespace bj = boost::json;

// The compact text's length of a value, roughly (numbers and escapes counted short), stopping once past
// `limit`: a large value is not walked to its end.
std::size_t roughSize(const bj::value& value, std::size_t limit) {
    switch (value.kind()) {
        case bj::kind::string:
            return value.get_string().size() + 2;
        case bj::kind::object: {
            std::size_t size = 2;
            for (const auto& member : value.get_object()) {
                size += member.key().size() + 4 + roughSize(member.value(), limit);
                if (size > limit) break;
            }
            return size;
        }
        case bj::kind::array: {
            std::size_t size = 2;
            for (const auto& item : value.get_array()) {
                size += 1 + roughSize(item, limit);
                if (size > limit) break;
            }
            return size;
        }
        default:
            return 8;
    }
}

bool bodyTooLong(const bj::value& body) {
    if (!body.is_string()) return false;
    const bj::string& text = body.get_string();
    // The pipeline counts UTF-16 units, never more than the bytes.
    return text.size() > MessagePipeline::kMaxBody &&
           utf8::utf16Length(std::string_view(text)) > MessagePipeline::kMaxBody;
}

constexpr std::array<std::string_view, 11> kKept = {
    "id",         "sequence",          "sender_id", "recipient_id", "chat_id",        "chat_type",
    "client_message_id", "created_at", "bot_id",    "moderated",    "sender_deleted",
};

}  // namespace

std::optional<std::string_view> refusalOf(const bj::object& record) {
    const bj::value* content = record.if_contains("content");
    if (content == nullptr) return std::nullopt;
    if (!content->is_object()) return roughSize(*content, kMaxEnvelopeRest) > kMaxEnvelopeRest
                                          ? std::optional(kTooLarge)
                                          : std::nullopt;
    std::size_t rest = 2;
    for (const auto& member : content->get_object()) {
        if (member.key() == "body") {
            if (bodyTooLong(member.value())) return kTooLarge;
            continue;
        }
        rest += member.key().size() + 4 + roughSize(member.value(), kMaxEnvelopeRest);
        if (rest > kMaxEnvelopeRest) return kTooLarge;
    }
    return std::nullopt;
}

bool isRefused(const bj::object& record) {
    const bj::value* reason = record.if_contains(kRefusedKey);
    return reason != nullptr && reason->is_string();
}

bj::object refusedRecord(const bj::object& record, std::string_view reason) {
    bj::object kept;
    for (const std::string_view key : kKept) {
        if (const bj::value* value = record.if_contains(key)) kept.emplace(key, *value);
    }
    kept.emplace(kRefusedKey, reason);
    return kept;
}

std::optional<bj::object> refusedForm(const bj::value& record) {
    const bj::object* object = record.if_object();
    if (object == nullptr) return std::nullopt;
    const auto reason = refusalOf(*object);
    if (!reason) return std::nullopt;
    return refusedRecord(*object, *reason);
}

}  // namespace tavik::reliable_client
