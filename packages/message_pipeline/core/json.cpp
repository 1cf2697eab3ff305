/*
 * Turns JSON text into Boost.JSON values and reads typed fields out of them. parse() drives
 * Boost's incremental parser with a handler that stacks finished values and re-reads doubles
 * exactly, then refuses trailing data and infinities. The field readers sit on two lookups:
 * required() treats an absent key as a type error, while present() folds absent and null together.
 * The lenient readers further down build on stringAt() and objectAt() or test the type themselves,
 * and do not throw for a wrong type.
 */
#include "message_pipeline/core/json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <vector>

#include "message_pipeline/core/errors.h"

namespace tavik::json {
namespace {

// Marked noreturn so that asInt() can end in this call without a return statement.
[[noreturn]] void typeError(std::string_view what, std::string_view expected) {
    throw TypeError("Expected " + std::string(expected) + " for " + std::string(what));
}

// Boost.JSON reads a number beyond the range of a double as an infinity and writes it back as "Infinity",
// which no JSON reader, itself included, accepts: one such value from outside would make every document
// that keeps it (the account file above all) unreadable once written.
bool allFinite(const bj::value& root) {
    // An explicit stack replaces recursion, so nesting costs heap memory, not call stack. The
    // pointers stay valid because the tree is not changed during the walk.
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

// Builds values as Boost.JSON's own parser does, except that a number with a fraction or exponent (or an
// integer beyond 64 bits) is read again from its text with a correctly rounded reader. Boost.JSON 1.81
// misreads about a quarter of all doubles by one unit in the last place, its own output included, so a
// value would change at every save; its writer is shortest round-trip, so with this reader text -> value
// -> text -> value is exact.
struct ExactNumbers {
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    explicit ExactNumbers(bj::storage_ptr sp) : st(std::move(sp)) {}

    // Finished children wait here until their container closes and takes them off as one value.
    bj::value_stack st;
    std::string number;  // the leading parts of a number split across writes

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) { return true; }
    bool on_object_end(std::size_t n, bj::error_code&) {
        // n counts key/value pairs. The stack holds a key and a value for each, and this call
        // replaces them all with one object; if a key occurs twice, the last one wins.
        st.push_object(n);
        return true;
    }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t n, bj::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        // Partial characters gather on the stack until push_key() or push_string() completes them,
        // so on_key() and on_string() pass only the final part.
        st.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_key(s);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        // Earlier parts of a split integer may have been gathered in the buffer. The parser has
        // already computed its value, so the text is dropped; left in place, it would be put in
        // front of the next double.
        number.clear();
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number.clear();
        st.push_uint64(u);
        return true;
    }
    bool on_double(double approximate, bj::string_view s, bj::error_code&) {
        // The final part completes the text: "12." gathered earlier and "5" now give "12.5" for
        // from_chars. Integers that do not fit also come here, such as 18446744073709551616, one
        // above the unsigned 64-bit maximum.
        number.append(s.data(), s.size());
        double exact = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), exact);
        // Out of range: an underflow keeps the library's signed zero, an overflow its infinity, which
        // parse() refuses.
        const bool read = ec == std::errc() && end == number.data() + number.size();
        number.clear();
        st.push_double(read ? exact : approximate);
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(bj::error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

}  // namespace

bj::value parse(std::string_view text, std::size_t maxDepth) {
    bj::parse_options options;
    options.max_depth = maxDepth;
    bj::basic_parser<ExactNumbers> parser{options, bj::storage_ptr()};
    // A value_stack has to be reset before it builds a value; with no argument it uses the default
    // memory resource.
    parser.handler().st.reset();
    boost::system::error_code ec;
    // The false says that no more text follows, so a number at the very end counts as complete and
    // a truncated document is an error instead of a pause.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // write_some() stops after one complete value without complaint: for "{} x" it reports fewer
    // bytes used than given, and only this check refuses the rest.
    if (!ec && used < text.size()) ec = bj::error::extra_data;
    if (ec) throw FormatError("Invalid JSON: " + ec.message());
    // Release is valid only when exactly one finished value is on the stack, which the error check
    // above guarantees.
    bj::value v = parser.handler().st.release();
    if (!allFinite(v)) throw FormatError("Invalid JSON: number out of range");
    return v;
}

bj::object parseObject(std::string_view text, std::size_t maxDepth) {
    bj::value v = parse(text, maxDepth);
    if (!v.is_object()) throw TypeError("Expected JSON object");
    // Moves the object out of the local value, which avoids a deep copy.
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

// The parser yields uint64 only above INT64_MAX, but values built in code may hold small unsigned
// numbers, and those count as integers too. 9223372036854775807 passes, 9223372036854775808 does
// not, and neither does 1.0, which is a double.
bool isInteger(const bj::value& value) {
    return value.is_int64() || (value.is_uint64() && value.get_uint64() <= INT64_MAX);
}

std::string asString(const bj::value& value, std::string_view what) {
    if (!value.is_string()) typeError(what, "string");
    const auto& s = value.get_string();
    // Built from pointer and size, so a NUL character inside the string does not cut it short.
    return std::string(s.data(), s.size());
}

// Accepts the same values as isInteger(), so the cast from unsigned cannot overflow.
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

// Only absence fails here. A null is returned like any other value and then fails the caller's
// type check. The reference points into the object and lives no longer than that element.
const bj::value& required(const bj::object& object, std::string_view key, std::string_view expected) {
    const bj::value* v = object.if_contains(bj::string_view(key.data(), key.size()));
    if (v == nullptr) typeError(key, expected);
    return *v;
}

// A null pointer stands for both an absent key and a JSON null, so the optional readers cannot
// tell the two apart.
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

// The view dangles once the string in the object is changed or destroyed; stringOf() gives a copy
// that outlives it. An absent key and an empty string look the same.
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
    // Static, so the returned reference stays valid after the call and lookups can be chained
    // through missing levels without null checks.
    static const bj::object empty;
    const bj::object* found = objectAt(object, key);
    return found != nullptr ? *found : empty;
}

// No coercion: the number 1 and the string "true" both read as false.
bool isTrue(const bj::object& object, std::string_view key) {
    const bj::value* value = object.if_contains(key);
    return value != nullptr && value->is_bool() && value->get_bool();
}

}  // namespace tavik::json
