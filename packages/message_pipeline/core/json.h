#pragma once

// JSON on Boost.JSON: keeps key order and tells integers from doubles. compact() is the one writer of
// every byte-exact cryptographic input.

#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::json {

namespace bj = boost::json;

// Nesting levels a reader takes. Above what a kept message record may hold (32 levels) with room for the
// documents around it: an account file, a draft or an answer that holds such a record must still read.
// Boost.JSON's own default of 32 is not: a record at that limit inside a page is already 34 deep.
inline constexpr std::size_t kMaxDepth = 64;

// Parses UTF-8 JSON text; FormatError on malformed text (invalid UTF-8 included) and on text nested deeper
// than `maxDepth`.
bj::value parse(std::string_view text, std::size_t maxDepth = kMaxDepth);
// Parses and requires an object; TypeError otherwise.
bj::object parseObject(std::string_view text, std::size_t maxDepth = kMaxDepth);
// Compact text: no spaces, short escapes for control characters, non-ASCII as UTF-8.
std::string compact(const bj::value& value);
std::string compact(const bj::object& value);
std::string compact(const bj::array& value);

// A JSON number without fraction or exponent that fits in 64 signed bits.
bool isInteger(const bj::value& value);

// Strict readers. `require*` throw TypeError when the key is absent or the value has another type;
// `optional*` give nullopt for an absent key or null and throw TypeError for another type.
std::string requireString(const bj::object& object, std::string_view key);
std::int64_t requireInt(const bj::object& object, std::string_view key);
bool requireBool(const bj::object& object, std::string_view key);
const bj::object& requireObject(const bj::object& object, std::string_view key);
const bj::array& requireArray(const bj::object& object, std::string_view key);
std::optional<std::string> optionalString(const bj::object& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const bj::object& object, std::string_view key);
std::optional<bool> optionalBool(const bj::object& object, std::string_view key);

// Lenient readers: an absent key, null and a value of another type all read as "nothing".
const bj::string* stringAt(const bj::object& object, std::string_view key);
std::string_view textOf(const bj::object& object, std::string_view key);  // view into `object`, or empty
std::string stringOf(const bj::object& object, std::string_view key);     // copy, or empty
const bj::object* objectAt(const bj::object& object, std::string_view key);
const bj::object& objectOrEmpty(const bj::object& object, std::string_view key);
bool isTrue(const bj::object& object, std::string_view key);  // only a boolean true

// Single-value forms for arrays and nested readers.
std::string asString(const bj::value& value, std::string_view what);
std::int64_t asInt(const bj::value& value, std::string_view what);
const bj::object& asObject(const bj::value& value, std::string_view what);

}  // namespace tavik::json
