/*
 * Finds out whether any object in a JSON text names a key twice, without building a value. The
 * streaming parser calls KeyWatcher, which keeps one set of keys per object still open and stops
 * at the first repeat. hasDuplicateKeys then reads the handler's flag.
 */
#include "devserver/unique_keys.h"

#include <boost/json/basic_parser_impl.hpp>

#include <set>
#include <string>
#include <vector>

namespace tavik::devserver {
namespace {

namespace bj = boost::json;
using boost::system::error_code;

// Sees the keys of each object as they come; the first repeat stops the parse.
struct KeyWatcher {
    // The parser requires these four limits of its handler; the largest size_t sets no practical
    // bound.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // A stack, innermost object last: {"a":{"a":1}} has no repeat because the inner object gets
    // its own set.
    std::vector<std::set<std::string>> open;
    std::string key;
    bool duplicate = false;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        open.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        open.pop_back();
        return true;
    }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(std::size_t, error_code&) { return true; }
    bool on_key_part(bj::string_view part, std::size_t, error_code&) {
        key.append(part.data(), part.size());
        return true;
    }
    bool on_key(bj::string_view part, std::size_t, error_code& ec) {
        key.append(part.data(), part.size());
        if (!open.back().insert(std::move(key)).second) {
            duplicate = true;
            // A handler that returns false must also set an error; which one does not matter here,
            // as the flag carries the result.
            ec = bj::error::syntax;
            return false;
        }
        // The string was moved from, so it is emptied before the next key is gathered.
        key.clear();
        return true;
    }
    bool on_string_part(bj::string_view, std::size_t, error_code&) { return true; }
    bool on_string(bj::string_view, std::size_t, error_code&) { return true; }
    bool on_number_part(bj::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, bj::string_view, error_code&) { return true; }
    bool on_uint64(std::uint64_t, bj::string_view, error_code&) { return true; }
    bool on_double(double, bj::string_view, error_code&) { return true; }
    bool on_bool(bool, error_code&) { return true; }
    bool on_null(error_code&) { return true; }
    bool on_comment_part(bj::string_view, error_code&) { return true; }
    bool on_comment(bj::string_view, error_code&) { return true; }
};

}  // namespace

bool hasDuplicateKeys(std::string_view text) {
    bj::basic_parser<KeyWatcher> parser(bj::parse_options{});
    error_code ec;
    // False means no more text follows. The error is not passed on: text that breaks off before a
    // repeat gives false, so the result says nothing about validity.
    parser.write_some(false, text.data(), text.size(), ec);
    return parser.handler().duplicate;
}

}  // namespace tavik::devserver
