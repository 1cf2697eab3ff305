#pragma once

// A strict JSON reader for text that arrives in pieces and may be far larger, or far deeper, than anything
// worth holding: it builds no values and keeps no text, only its place in the grammar. It tells a listener
// where values and keys begin and end, so the listener can keep the few parts it wants and let the rest
// pass. It does not recurse, so the depth it takes is a limit on memory alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::json {

class Scanner {
public:
    // Positions are offsets into the piece being fed: `at` is the first byte of a value or key, or one past
    // its last. A number's end is only seen at the byte after it, which may be in the next piece (offset 0)
    // or at finish() (offset 0 of no piece). `depth` is the number of arrays and objects around the value.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void beginValue(std::size_t at, std::size_t depth) = 0;
        virtual void endValue(std::size_t at, std::size_t depth) = 0;
        virtual void beginKey(std::size_t at, std::size_t depth) = 0;
        // `key` is the decoded key, or none for one longer than a few hundred bytes.
        virtual void endKey(std::size_t at, std::size_t depth, const std::optional<std::string>& key) = 0;
    };

    // Text nested deeper than `maxDepth` is refused.
    Scanner(Listener& listener, std::size_t maxDepth);

    // FormatError("Invalid JSON: ...") on text that is not JSON, invalid UTF-8 included; nothing is fed after
    // a failure.
    void feed(std::string_view piece);
    // FormatError unless exactly one complete value was read.
    void finish();

private:
    enum class Expect : std::uint8_t { Value, ValueOrEnd, KeyOrEnd, Key, Colon, CommaOrEnd, Done };
    enum class Token : std::uint8_t { None, String, Number, Literal };

    [[noreturn]] static void fail(const char* what);
    std::size_t depth() const { return open_.size(); }
    void startValue(char c, std::size_t at);
    void close(char c, std::size_t at);
    void valueDone(std::size_t at);
    // Each returns the offset of the first byte it did not take.
    std::size_t stringBytes(std::string_view piece, std::size_t at);
    std::size_t numberBytes(std::string_view piece, std::size_t at);
    std::size_t literalBytes(std::string_view piece, std::size_t at);
    bool numberComplete() const;

    Listener& listener_;
    std::size_t maxDepth_;
    std::vector<char> open_;  // '{' or '[' per level
    Expect expect_ = Expect::Value;
    Token token_ = Token::None;
    // A string: a key or a value; escape progress (0 none, 1 after '\', 2..5 hex digits read + 2); UTF-8
    // continuation bytes still due and the range of the next one.
    bool key_ = false;
    std::uint8_t escape_ = 0;
    std::uint8_t continuation_ = 0;
    std::uint8_t low_ = 0x80;
    std::uint8_t high_ = 0xbf;
    std::string keyText_;  // the raw key, quotes included, while short
    bool keyTooLong_ = false;
    // A number: its grammar state; a literal: the word and how much of it was read.
    std::uint8_t number_ = 0;
    std::string_view word_;
    std::size_t wordAt_ = 0;
};

}  // namespace tavik::json
