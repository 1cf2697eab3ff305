/*
 * Feeds byte strings straight to scanRequestHead, without a socket or a server, and checks the
 * HeadScan it returns. One test runs a table of heads and looks only at the verdict: more bytes
 * needed, head complete, or head malformed. The other looks at what a complete head reports for
 * reading on: where the head ends, the announced body length and whether a transfer coding is
 * named.
 */
#include "devserver/request_head.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

namespace tavik::devserver {
namespace {

using Verdict = HeadScan::Verdict;

TEST(RequestHeadTest, VerdictsOnCompleteAndPartialHeads) {
    // The bytes are a std::string because one case carries a NUL, which would end a plain C
    // string.
    struct Case {
        const char* name;
        std::string bytes;
        Verdict verdict;
    };
    const std::string get = "GET /api/v1/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // A head is Incomplete only while further bytes could still make it valid. "GET / HTTP/1." may
    // yet become a version, but "GET / HTTX" cannot and is Malformed before its line ends. Two
    // Content-Length fields are refused even when they agree and differ only in case. The 19-digit
    // length, 10^18, would still fit a signed 64-bit integer, so its refusal does not depend on
    // overflow.
    const Case cases[] = {
        {"nothing yet", "", Verdict::Incomplete},
        {"part of a method", "PO", Verdict::Incomplete},
        {"part of a target", "GET /api/v1/m", Verdict::Incomplete},
        {"part of a version", "GET / HTTP/1.", Verdict::Incomplete},
        {"a line's CR without its LF", "GET / HTTP/1.1\r", Verdict::Incomplete},
        {"part of a field", "GET / HTTP/1.1\r\nHost: 12", Verdict::Incomplete},
        {"no empty line yet", "GET / HTTP/1.1\r\nHost: x\r\n", Verdict::Incomplete},
        {"complete", get, Verdict::Complete},
        {"HTTP/1.0, value with tab and UTF-8", "POST /a?b=c%20d HTTP/1.0\r\nX-A:\tv \xc3\xa9\r\n\r\n",
         Verdict::Complete},
        {"unknown method", "BREW /pot HTTP/1.1\r\n\r\n", Verdict::Malformed},
        {"method in lower case", "get / HTTP/1.1\r\n\r\n", Verdict::Malformed},
        {"not a method at all", "\x16\x03\x01", Verdict::Malformed},
        {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", Verdict::Malformed},
        {"quote in the target", "GET /a\"b HTTP/1.1\r\n\r\n", Verdict::Malformed},
        {"empty target", "GET  HTTP/1.1\r\n\r\n", Verdict::Malformed},
        {"version 2.0", "GET / HTTP/2.0\r\n\r\n", Verdict::Malformed},
        {"version garbage, early", "GET / HTTX", Verdict::Malformed},
        {"bare LF", "GET / HTTP/1.1\nHost: x\n\n", Verdict::Malformed},
        {"CR inside a line", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", Verdict::Malformed},
        {"folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", Verdict::Malformed},
        {"space in a field name", "GET / HTTP/1.1\r\nA b: c\r\n\r\n", Verdict::Malformed},
        {"field without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", Verdict::Malformed},
        {"empty field name", "GET / HTTP/1.1\r\n: x\r\n\r\n", Verdict::Malformed},
        {"control character in a value", std::string("GET / HTTP/1.1\r\nA: \x01\r\n\r\n"),
         Verdict::Malformed},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 23), Verdict::Malformed},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n",
         Verdict::Malformed},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", Verdict::Malformed},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Verdict::Malformed},
        {"length of 19 digits", "POST / HTTP/1.1\r\nContent-Length: 1000000000000000000\r\n\r\n",
         Verdict::Malformed},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", Verdict::Malformed},
    };
    for (const auto& c : cases) {
        // The expectation does not stop the loop, so the trace tells which case a failure belongs
        // to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            scanRequestHead(QByteArrayView(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()))).verdict,
            c.verdict);
    }
}

TEST(RequestHeadTest, ReportsTheFramingOfACompleteHead) {
    const QByteArray head = "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length:  42 \r\n\r\n";
    // Eight body bytes follow the head, so the reported length must be that of the head alone. The
    // verdict is Complete although 42 body bytes are announced, and the spaces around 42 are not
    // part of the value.
    const HeadScan scan = scanRequestHead(head + "{\"body\":");
    ASSERT_EQ(scan.verdict, Verdict::Complete);
    EXPECT_EQ(scan.length, head.size());
    EXPECT_EQ(scan.contentLength, 42u);
    EXPECT_FALSE(scan.transferCoding);

    // Without the field the length is nullopt, which keeps "none announced" apart from an
    // announced 0.
    const HeadScan none = scanRequestHead("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(none.contentLength, std::nullopt);

    // A transfer coding does not make a head malformed; it is reported through its own flag.
    const HeadScan chunked = scanRequestHead("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    ASSERT_EQ(chunked.verdict, Verdict::Complete);
    EXPECT_TRUE(chunked.transferCoding);
}

}  // namespace
}  // namespace tavik::devserver
