/*
 * Judges the bytes of a request head received so far as complete, still possible or malformed.
 * scanRequestHead cuts them into lines, gives the first to requestLineOk and the later ones to
 * fieldLineOk, which also records the framing fields in the HeadScan. An unfinished last line is
 * judged as a prefix, so a bad head is refused as soon as its bytes rule it out. Nothing is kept
 * between calls: the caller must pass the request from its first byte again when more has come.
 */
#include "devserver/request_head.h"

#include <array>
#include <string_view>

namespace tavik::devserver {
namespace {

using Verdict = HeadScan::Verdict;

constexpr std::array<std::string_view, 7> kMethods = {"GET",    "HEAD",    "POST", "PUT",
                                                      "DELETE", "OPTIONS", "PATCH"};
// More digits could overflow; no body this server takes comes near.
constexpr qsizetype kMaxLengthDigits = 18;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// RFC 9110 tchar.
bool isTokenChar(char c) {
    return isAlpha(c) || isDigit(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// RFC 3986: unreserved, gen-delims, sub-delims and "%".
bool isTargetChar(char c) {
    return isAlpha(c) || isDigit(c) ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Field values: tab, space, visible ASCII and bytes above 0x7f.
bool isValueChar(char c) {
    // Where char is signed, bytes above 0x7f are negative and would fail the comparison with 0x20
    // without this conversion.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

// True if `text` is a beginning of `candidate`, not the reverse: "PO" fits "POST", "POSTS" does
// not, and an empty text fits everything.
bool isPrefixOfAny(std::string_view text, std::string_view candidate) {
    return candidate.substr(0, text.size()) == text;
}

// The request line, or as much of it as has come (`complete` false).
bool requestLineOk(std::string_view line, bool complete) {
    const auto firstSpace = line.find(' ');
    const std::string_view method = line.substr(0, firstSpace);
    bool known = false;
    for (const auto candidate : kMethods) {
        // Until a space has come the method may still grow, so "PO" passes; "PO " is final and is
        // refused.
        if (firstSpace == std::string_view::npos ? isPrefixOfAny(method, candidate) : method == candidate)
            known = true;
    }
    if (!known) return false;
    if (firstSpace == std::string_view::npos) return !complete;

    const std::string_view rest = line.substr(firstSpace + 1);
    const auto secondSpace = rest.find(' ');
    const std::string_view target = rest.substr(0, secondSpace);
    // An empty target is let through here because "GET " may still go on; once the second space
    // has come, it is refused below.
    if (!target.empty() && target.front() != '/') return false;
    for (const char c : target) {
        if (!isTargetChar(c)) return false;
    }
    if (secondSpace == std::string_view::npos) return !complete;
    if (target.empty()) return false;

    const std::string_view version = rest.substr(secondSpace + 1);
    if (complete) return version == "HTTP/1.1" || version == "HTTP/1.0";
    return isPrefixOfAny(version, "HTTP/1.1") || isPrefixOfAny(version, "HTTP/1.0");
}

// Only `a` is lowered, so `b` must be given in lower case.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One field line, or as much of it as has come. Updates `scan` with the fields the framing depends on.
bool fieldLineOk(std::string_view line, bool complete, HeadScan& scan) {
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
        // A space is no token character, so "Host : x" is refused here.
        if (!isTokenChar(c)) return false;
    }
    if (colon == std::string_view::npos) return !complete;
    if (name.empty()) return false;
    const std::string_view value = line.substr(colon + 1);
    for (const char c : value) {
        if (!isValueChar(c)) return false;
    }
    // The value may still grow, as "Content-Length: 1" may become 12, so fields are recorded only
    // from finished lines.
    if (!complete) return true;

    if (sameName(name, "content-length")) {
        const std::string_view digits = trimmed(value);
        // A second Content-Length is refused even if it repeats the same value. At most 18 digits
        // stay below 10^18, so the sum below cannot overflow.
        if (scan.contentLength || digits.empty() || digits.size() > kMaxLengthDigits) return false;
        std::uint64_t length = 0;
        for (const char c : digits) {
            if (!isDigit(c)) return false;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        scan.contentLength = length;
    } else if (sameName(name, "transfer-encoding")) {
        scan.transferCoding = true;
    }
    return true;
}

HeadScan malformed() {
    HeadScan scan;
    scan.verdict = Verdict::Malformed;
    return scan;
}

}  // namespace

HeadScan scanRequestHead(QByteArrayView bytes) {
    const std::string_view text(bytes.data(), static_cast<std::size_t>(bytes.size()));
    HeadScan scan;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const auto lf = text.find('\n', start);
        const bool complete = lf != std::string_view::npos;
        std::string_view line = text.substr(start, complete ? lf - start : std::string_view::npos);
        if (complete) {
            if (line.empty() || line.back() != '\r') return malformed();
            line.remove_suffix(1);
        }
        // A carriage return only ever ends a line.
        const auto cr = line.find('\r');
        // In an unfinished line a carriage return may stand last, its line feed still to come:
        // "GET / HTTP/1.1\r" is incomplete, "GET /\rx" malformed.
        if (cr != std::string_view::npos && (complete || cr + 1 != line.size())) return malformed();
        if (!complete && cr != std::string_view::npos) line.remove_suffix(1);

        if (first) {
            // An empty first line is malformed too, since a finished request line needs its
            // spaces.
            if (!requestLineOk(line, complete)) return malformed();
        } else if (complete && line.empty()) {
            scan.verdict = Verdict::Complete;
            // Counts up to and including the last line feed; the bytes after it are not looked at.
            scan.length = static_cast<qsizetype>(lf + 1);
            return scan;
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            return malformed();  // obsolete line folding
        } else if (!fieldLineOk(line, complete, scan)) {
            return malformed();
        }
        if (!complete) return scan;
        start = lf + 1;
    }
}

}  // namespace tavik::devserver
