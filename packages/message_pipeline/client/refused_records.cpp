#include "message_pipeline/client/refused_records.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "message_pipeline/core/utf8.h"
#include "message_pipeline/pipeline/message_pipeline.h"

namespace tavik::reliable_client {
namespace {

namespace bj = boost::json;

// The weight of a record without its text body: roughly the length of its compact text (numbers and escapes
// counted short), and how deep it nests. Depth is looked for to the end, since a record too deep to read is
// refused as such whatever its size; the walk keeps one frame per level, not per value, so its cost in
// memory is its depth.
class Scale {
public:
    bool tooLarge() const { return size_ > kMaxEnvelopeRest; }
    bool tooDeep() const { return deepest_ > kMaxRecordDepth; }

    // Adds an object holding members, at nesting `level`.
    void open(std::size_t level) {
        size_ += 2;
        deepest_ = std::max(deepest_, level);
    }
    // Adds the member `key` whose value sits at nesting `level` when it is a container.
    void add(std::string_view key, const bj::value& value, std::size_t level) {
        size_ += key.size() + 4;
        std::vector<Frame> frames;
        visit(value, level, frames);
        while (!frames.empty() && !tooDeep()) {
            Frame& top = frames.back();
            const bj::value* child = nullptr;
            if (const bj::object* object = top.container->if_object()) {
                if (top.next < object->size()) {
                    const auto& member = *(object->begin() + static_cast<std::ptrdiff_t>(top.next));
                    size_ += member.key().size() + 4;
                    child = &member.value();
                }
            } else if (top.next < top.container->get_array().size()) {
                size_ += 1;
                child = &top.container->get_array()[top.next];
            }
            if (child == nullptr) {
                frames.pop_back();
                continue;
            }
            ++top.next;
            const std::size_t level = top.level + 1;
            visit(*child, level, frames);
        }
    }

private:
    struct Frame {
        const bj::value* container;
        std::size_t next;
        std::size_t level;
    };

    void visit(const bj::value& value, std::size_t level, std::vector<Frame>& frames) {
        switch (value.kind()) {
            case bj::kind::string:
                size_ += value.get_string().size() + 2;
                break;
            case bj::kind::object:
            case bj::kind::array:
                open(level);
                frames.push_back(Frame{&value, 0, level});
                break;
            default:
                size_ += 8;
        }
    }

    std::size_t size_ = 0;
    std::size_t deepest_ = 0;
};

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
    // Every member counts, not only the envelope's: a peer chooses all of them but the server's own.
    Scale scale;
    scale.open(1);
    bool longBody = false;
    for (const auto& member : record) {
        const bj::object* content = member.key() == "content" ? member.value().if_object() : nullptr;
        if (content == nullptr) {
            scale.add(member.key(), member.value(), 2);
            continue;
        }
        scale.add(member.key(), bj::object(), 2);
        for (const auto& inner : *content) {
            if (inner.key() == "body" && inner.value().is_string()) {
                longBody = longBody || bodyTooLong(inner.value());
                continue;
            }
            scale.add(inner.key(), inner.value(), 3);
        }
    }
    if (scale.tooDeep()) return kUnreadable;
    if (longBody || scale.tooLarge()) return kTooLarge;
    return std::nullopt;
}

bool keptWhenRefused(std::string_view key) {
    return std::find(kKept.begin(), kKept.end(), key) != kKept.end();
}

bool isRefused(const bj::object& record) {
    const bj::value* reason = record.if_contains(kRefusedKey);
    return reason != nullptr && reason->is_string();
}

std::optional<std::string_view> refusalReason(const bj::object& record) {
    const bj::value* reason = record.if_contains(kRefusedKey);
    if (reason != nullptr && reason->is_string()) return std::string_view(reason->get_string());
    return refusalOf(record);
}

bj::object refusedRecord(const bj::object& record, std::string_view reason) {
    bj::object kept;
    for (const std::string_view key : kKept) {
        // Ids, sequences, times and flags: anything else under these keys is no such value.
        const bj::value* value = record.if_contains(key);
        if (value == nullptr || value->is_structured() ||
            (value->is_string() && value->get_string().size() > kMaxKeptText)) {
            continue;
        }
        kept.emplace(key, *value);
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
