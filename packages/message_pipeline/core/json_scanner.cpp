/*
 * Checks JSON grammar byte by byte across pieces and reports value and key boundaries to a
 * listener. feed() first hands bytes to the reader of an unfinished string, number or literal;
 * between tokens, the expected next element decides what a byte may be. Opening a container pushes
 * its bracket, and valueDone() is the common exit that reports an end and picks the next
 * expectation. All progress lives in members, so a piece may end anywhere, even inside an escape
 * or a UTF-8 character. Call feed() for the pieces in order, then finish() once.
 */
#include "message_pipeline/core/json_scanner.h"

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::json {
namespace {

// Keys longer than this are told as "some other key": none of the keys a listener looks for is near it.
constexpr std::size_t kMaxKeyText = 256;

// Number grammar states (RFC 8259): after '-', after a leading '0', in the integer part, after '.', in the
// fraction, after 'e', after the exponent's sign, in the exponent.
enum NumberState : std::uint8_t { kMinus, kZero, kInteger, kDot, kFraction, kE, kExponentSign, kExponent };

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// The listener is held by reference and must outlive the scanner.
Scanner::Scanner(Listener& listener, std::size_t maxDepth) : listener_(listener), maxDepth_(maxDepth) {}

void Scanner::fail(const char* what) {
    throw FormatError(std::string("Invalid JSON: ") + what);
}

void Scanner::feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size()) {
        // An unfinished token comes before the whitespace skip, because a space inside a string is
        // content and one after a number ends it.
        switch (token_) {
            case Token::String:
                i = stringBytes(piece, i);
                continue;
            case Token::Number:
                i = numberBytes(piece, i);
                continue;
            case Token::Literal:
                i = literalBytes(piece, i);
                continue;
            case Token::None:
                break;
        }
        const char c = piece[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        switch (expect_) {
            // Only a freshly opened array may close here. After a comma the state is Value, so
            // "[1,]" reaches startValue() with ']' and fails. KeyOrEnd and Key divide the same way
            // for objects.
            case Expect::ValueOrEnd:
                if (c == ']') {
                    close(c, i);
                    break;
                }
                [[fallthrough]];
            case Expect::Value:
                startValue(c, i);
                break;
            case Expect::KeyOrEnd:
                if (c == '}') {
                    close(c, i);
                    break;
                }
                [[fallthrough]];
            case Expect::Key:
                if (c != '"') fail("expected a key");
                listener_.beginKey(i, depth());
                token_ = Token::String;
                key_ = true;
                // The opening quote is stored by hand because stringBytes() starts at the byte
                // after it, and the key must be a complete JSON string when it is decoded.
                keyText_.assign(1, '"');
                keyTooLong_ = false;
                break;
            case Expect::Colon:
                if (c != ':') fail("expected ':'");
                expect_ = Expect::Value;
                break;
            case Expect::CommaOrEnd:
                if (c == ',') {
                    expect_ = open_.back() == '{' ? Expect::Key : Expect::Value;
                } else if (c == ']' || c == '}') {
                    close(c, i);
                } else {
                    fail("expected ',' or the end of a container");
                }
                break;
            case Expect::Done:
                fail("extra data");
        }
        // Consumes the single structural byte, or the first byte of a token, whose reader then
        // starts at the next one.
        ++i;
    }
}

void Scanner::finish() {
    // A top-level number such as "42" has no following byte to end it, so its end is reported
    // here. Strings, literals and containers end on their own last byte.
    if (token_ == Token::Number) {
        if (!numberComplete()) fail("incomplete number");
        token_ = Token::None;
        valueDone(0);
    }
    if (token_ != Token::None || expect_ != Expect::Done) fail("incomplete text");
}

void Scanner::startValue(char c, std::size_t at) {
    // Reported before the container is pushed, while close() pops before valueDone(), so begin and
    // end carry the same depth: in [[1]] the outer array has 0, the inner 1 and the number 2.
    listener_.beginValue(at, depth());
    if (c == '{' || c == '[') {
        // Checked before the push, so maxDepth_ itself is allowed: with a limit of 2, "[[1]]"
        // passes and a third bracket fails. Scalars are not limited.
        if (depth() >= maxDepth_) fail("too deep");
        open_.push_back(c);
        expect_ = c == '{' ? Expect::KeyOrEnd : Expect::ValueOrEnd;
    } else if (c == '"') {
        token_ = Token::String;
        key_ = false;
    } else if (c == '-' || isDigit(c)) {
        token_ = Token::Number;
        // A leading zero has its own state so that "01" can be refused while "0", "0.5" and "0e1"
        // pass.
        number_ = c == '-' ? kMinus : c == '0' ? kZero : kInteger;
    } else if (c == 't' || c == 'f' || c == 'n') {
        token_ = Token::Literal;
        word_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
        wordAt_ = 1;
    } else {
        fail("unexpected character");
    }
}

void Scanner::close(char c, std::size_t at) {
    if (open_.empty() || open_.back() != (c == ']' ? '[' : '{')) fail("mismatched end of a container");
    open_.pop_back();
    valueDone(at + 1);
}

void Scanner::valueDone(std::size_t at) {
    // The listener hears the end while expect_ still has its old value; the next expectation
    // depends only on whether a container is still open.
    listener_.endValue(at, depth());
    expect_ = open_.empty() ? Expect::Done : Expect::CommaOrEnd;
}

std::size_t Scanner::stringBytes(std::string_view piece, std::size_t at) {
    const std::size_t begin = at;
    std::size_t i = at;
    for (; i < piece.size(); ++i) {
        // Plain characters, the bulk of a large text, in a tight loop.
        if (continuation_ == 0 && escape_ == 0) {
            while (i < piece.size()) {
                const auto plain = static_cast<unsigned char>(piece[i]);
                if (plain < 0x20 || plain >= 0x80 || plain == '"' || plain == '\\') break;
                ++i;
            }
            if (i == piece.size()) break;
        }
        const auto byte = static_cast<unsigned char>(piece[i]);
        if (continuation_ > 0) {
            if (byte < low_ || byte > high_) fail("invalid UTF-8");
            // A narrowed range applies only to the byte right after the lead byte, so the full
            // range returns at once. For e0 80 the minimum is a0 and 80 fails; for e2 82 ac both
            // followers lie within 80 to bf.
            low_ = 0x80;
            high_ = 0xbf;
            --continuation_;
            continue;
        }
        if (escape_ == 1) {
            if (byte == 'u') {
                escape_ = 2;
            } else if (byte == '"' || byte == '\\' || byte == '/' || byte == 'b' || byte == 'f' || byte == 'n' ||
                       byte == 'r' || byte == 't') {
                escape_ = 0;
            } else {
                fail("invalid escape");
            }
            continue;
        }
        if (escape_ >= 2) {
            if (!isHex(static_cast<char>(byte))) fail("invalid escape");
            escape_ = escape_ == 5 ? 0 : escape_ + 1;
            continue;
        }
        if (byte == '"') break;
        if (byte == '\\') {
            escape_ = 1;
        } else if (byte < 0x20) {
            fail("control character in a string");
        } else if (byte >= 0x80) {
            // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
            if (byte >= 0xc2 && byte <= 0xdf) {
                continuation_ = 1;
            } else if (byte >= 0xe0 && byte <= 0xef) {
                continuation_ = 2;
                if (byte == 0xe0) low_ = 0xa0;
                if (byte == 0xed) high_ = 0x9f;
            } else if (byte >= 0xf0 && byte <= 0xf4) {
                continuation_ = 3;
                if (byte == 0xf0) low_ = 0x90;
                if (byte == 0xf4) high_ = 0x8f;
            } else {
                fail("invalid UTF-8");
            }
        }
    }
    if (key_ && !keyTooLong_) {
        // Includes the closing quote when it was found; otherwise takes the rest of the piece.
        const std::size_t end = i < piece.size() ? i + 1 : i;
        // The limit applies to raw text with both quotes and undecoded escapes, so at most 254
        // bytes fit between the quotes. Once exceeded, the buffer is emptied and later pieces of
        // the key are not stored.
        if (keyText_.size() + (end - begin) > kMaxKeyText) {
            keyTooLong_ = true;
            keyText_.clear();
        } else {
            keyText_.append(piece.substr(begin, end - begin));
        }
    }
    // No closing quote yet: the token stays open and the next piece continues it.
    if (i == piece.size()) return i;
    // The closing quote.
    token_ = Token::None;
    if (!key_) {
        valueDone(i + 1);
        return i + 1;
    }
    std::optional<std::string> key;
    if (!keyTooLong_) key = std::string(parse(keyText_).get_string());
    listener_.endKey(i + 1, depth(), key);
    expect_ = Expect::Colon;
    return i + 1;
}

std::size_t Scanner::numberBytes(std::string_view piece, std::size_t at) {
    std::size_t i = at;
    for (; i < piece.size(); ++i) {
        const char c = piece[i];
        const bool digit = isDigit(c);
        // In this switch, continue accepts the byte as part of the number, while break means the
        // number ended before it.
        switch (number_) {
            case kMinus:
                if (!digit) fail("invalid number");
                number_ = c == '0' ? kZero : kInteger;
                continue;
            case kZero:
            case kInteger:
                if (digit && number_ == kInteger) continue;
                if (digit) fail("invalid number");
                if (c == '.') {
                    number_ = kDot;
                    continue;
                }
                if (c == 'e' || c == 'E') {
                    number_ = kE;
                    continue;
                }
                break;
            case kDot:
                if (!digit) fail("invalid number");
                number_ = kFraction;
                continue;
            case kFraction:
                if (digit) continue;
                if (c == 'e' || c == 'E') {
                    number_ = kE;
                    continue;
                }
                break;
            case kE:
                if (c == '+' || c == '-') {
                    number_ = kExponentSign;
                    continue;
                }
                [[fallthrough]];
            case kExponentSign:
                if (!digit) fail("invalid number");
                number_ = kExponent;
                continue;
            case kExponent:
                if (digit) continue;
                break;
        }
        // The byte after the number: it ends here and the byte is read anew.
        token_ = Token::None;
        valueDone(i);
        // The byte is not consumed: in "12," the end is reported at offset 2 and feed() then
        // handles the comma.
        return i;
    }
    return i;
}

// False for text such as "-", "1.", "1e" and "1e+". Only finish() needs to ask, because
// numberBytes() fails on a wrong byte in those states.
bool Scanner::numberComplete() const {
    return number_ == kZero || number_ == kInteger || number_ == kFraction || number_ == kExponent;
}

std::size_t Scanner::literalBytes(std::string_view piece, std::size_t at) {
    std::size_t i = at;
    for (; i < piece.size() && wordAt_ < word_.size(); ++i, ++wordAt_) {
        if (piece[i] != word_[wordAt_]) fail("invalid literal");
    }
    // Compared by progress, not by piece: with "tr" then "ue", wordAt_ goes from 2 to 4 in the
    // second piece and the end is reported there at offset 2.
    if (wordAt_ == word_.size()) {
        token_ = Token::None;
        valueDone(i);
    }
    return i;
}

}  // namespace tavik::json
