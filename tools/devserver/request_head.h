#pragma once

// A strict reader of an HTTP/1.1 request head, run on the raw bytes before Qt's parser sees them. Qt's
// parser (Qt 6.4) neither limits sizes nor answers what it cannot parse, and leaves such a connection open;
// this reader lets the server answer first. It accepts a subset of what Qt's parser accepts, so that a head
// it lets through never trips Qt's.

#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace tavik::devserver {

struct HeadScan {
    enum class Verdict {
        // Nothing wrong so far; the empty line that ends the head has not come yet.
        Incomplete,
        Complete,
        // These bytes cannot begin a head this server reads.
        Malformed,
    };
    Verdict verdict = Verdict::Incomplete;
    // Complete: the length of the head, its empty line included.
    qsizetype length = 0;
    // Complete: the value of the one Content-Length field, if any.
    std::optional<std::uint64_t> contentLength;
    // Complete: a Transfer-Encoding field is present (the body's size is then not known up front).
    bool transferCoding = false;
};

// Reads `bytes`, the start of a request: request line "METHOD /target HTTP/1.x" with a method this server
// routes, an origin-form target of RFC 3986 characters, then "name: value" fields, every line ending in
// CRLF. Malformed also for a repeated or non-numeric Content-Length and for folded field lines.
HeadScan scanRequestHead(QByteArrayView bytes);

}  // namespace tavik::devserver
