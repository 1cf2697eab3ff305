#include "message_pipeline/core/json.h"

#include <cmath>
#include <vector>

#include "message_pipeline/core/errors.h"

namespace tavik::json {
namespace {

[[noreturn]] void typeError(std::string_view what, std::string_view expected) {
    throw TypeError("Expected " + std::string(expected) + " for " + std::string(what));
}

// Boost.JSON reads a number beyond the range of a double as an infinity and writes it back as "Infinity",
// which no JSON reader, itself included, accepts: one such value from outside would make every document
// that keeps it (the account file above all) unreadable once written.
bool allFinite(const bj::value& root) {
    std::vector<const bj::value*> pending{&root};
    while (!pending.empty()) {
        const bj::value& v = *pending.back();
        pending.pop_back();
        if (v.is_double()) {
            if (!std::isfinite(v.get_double())) return false;
        } else if (const auto* array = v.if_array()) {
            for (const auto& item : *array) pending.push_back(&item);
        } else if (const auto* object = v.if_object()) {
            for (const auto& kv : *object) pending.push_back(&kv.value());
        }
    }
    return true;
}

}  // namespace

bj::value parse(std::string_view text) {
    boost::system::error_code ec;
    bj::value v = bj::parse(bj::string_view(text.data(), text.size()), ec);
    if (ec) throw FormatError("Invalid JSON: " + ec.message());
    if (!allFinite(v)) throw FormatError("Invalid JSON: number out of range");
    return v;
}

bj::object parseObject(std::string_view text) {
    bj::value v = parse(text);
    if (!v.is_object()) throw TypeError("Expected JSON object");
    return std::move(v.as_object());
}

std::string compact(const bj::value& value) {
    return bj::serialize(value);
}
std::string compact(const bj::object& value) {
    return bj::serialize(value);
}
std::string compact(const bj::array& value) {
    return bj::serialize(value);
}

bool isInteger(const bj::value& value) {
    return value.is_int64() || (value.is_uint64() && value.get_uint64() <= INT64_MAX);
}

std::string asString(const bj::value& value, std::string_view what) {
    if (!value.is_string()) typeError(what, "string");
    const auto& s = value.get_string();
    return std::string(s.data(), s.size());
}

std::int64_t asInt(const bj::value& value, std::string_view what) {
    if (value.is_int64()) return value.get_int64();
    if (value.is_uint64() && value.get_uint64() <= INT64_MAX)
        return static_cast<std::int64_t>(value.get_uint64());
    typeError(what, "integer");
}

const bj::object& asObject(const bj::value& value, std::string_view what) {
    if (!value.is_object()) typeError(what, "object");
    return value.get_object();
}

namespace {

const bj::value& required(const bj::object& object, std::string_view key, std::string_view expected) {
    const bj::value* v = object.if_contains(bj::string_view(key.data(), key.size()));
    if (v == nullptr) typeError(key, expected);
    return *v;
}

const bj::value* present(const bj::object& object, std::string_view key) {
    const bj::value* v = object.if_contains(bj::string_view(key.data(), key.size()));
    return (v == nullptr || v->is_null()) ? nullptr : v;
}

}  // namespace

std::string requireString(const bj::object& object, std::string_view key) {
    return asString(required(object, key, "string"), key);
}

std::int64_t requireInt(const bj::object& object, std::string_view key) {
    return asInt(required(object, key, "integer"), key);
}

bool requireBool(const bj::object& object, std::string_view key) {
    const auto& v = required(object, key, "bool");
    if (!v.is_bool()) typeError(key, "bool");
    return v.get_bool();
}

const bj::object& requireObject(const bj::object& object, std::string_view key) {
    return asObject(required(object, key, "object"), key);
}

const bj::array& requireArray(const bj::object& object, std::string_view key) {
    const auto& v = required(object, key, "array");
    if (!v.is_array()) typeError(key, "array");
    return v.get_array();
}

std::optional<std::string> optionalString(const bj::object& object, std::string_view key) {
    const auto* v = present(object, key);
    if (v == nullptr) return std::nullopt;
    return asString(*v, key);
}

std::optional<std::int64_t> optionalInt(const bj::object& object, std::string_view key) {
    const auto* v = present(object, key);
    if (v == nullptr) return std::nullopt;
    return asInt(*v, key);
}

std::optional<bool> optionalBool(const bj::object& object, std::string_view key) {
    const auto* v = present(object, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_bool()) typeError(key, "bool");
    return v->get_bool();
}

const bj::string* stringAt(const bj::object& object, std::string_view key) {
    const bj::value* value = object.if_contains(key);
    return (value != nullptr && value->is_string()) ? &value->get_string() : nullptr;
}

std::string_view textOf(const bj::object& object, std::string_view key) {
    const bj::string* text = stringAt(object, key);
    return text != nullptr ? std::string_view(text->data(), text->size()) : std::string_view();
}

std::string stringOf(const bj::object& object, std::string_view key) {
    return std::string(textOf(object, key));
}

const bj::object* objectAt(const bj::object& object, std::string_view key) {
    const bj::value* value = object.if_contains(key);
    return (value != nullptr && value->is_object()) ? &value->get_object() : nullptr;
}

const bj::object& objectOrEmpty(const bj::object& object, std::string_view key) {
    static const bj::object empty;
    const bj::object* found = objectAt(object, key);
    return found != nullptr ? *found : empty;
}

bool isTrue(const bj::object& object, std::string_view key) {
    const bj::value* value = object.if_contains(key);
    return value != nullptr && value->is_bool() && value->get_bool();
}

}  // namespace tavik::json
