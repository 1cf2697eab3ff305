// The chunked download's checks against the descriptor, the size text and which bytes get a preview.
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/sha256.h"
#include "support/fake_client_ports.h"
#include "support/run_task.h"
#include "tavik_messenger/attachments/attachment_image.h"
#include "tavik_messenger/attachments/file_bubble.h"
#include "tavik_messenger/attachments/file_download.h"
#include "tavik_messenger/attachments/file_size.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using file_download::kChunkBytes;

// Ids of the length used in attachment paths. The chat's letter differs from the one in the "other
// chat" case below, so that case really mismatches.
const std::string kChat(32, 'c');
const std::string kId(32, 'd');

// The product repeats every 256 bytes; the slowly growing second term shifts each repeat, so
// chunks that were swapped or fetched twice would not compare equal.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// A server holding `stored`, with hooks that bend its answers.
struct Server {
    Bytes stored;
    // Only what the description reports. Nothing here is encrypted, because downloadStored returns
    // the stored bytes as they are and leaves decryption to others.
    bool encrypted = false;
    // This hook and the next one run on a finished, honest answer, so a case can spoil one field
    // and leave the rest right.
    std::function<void(bj::object&)> meta = [](bj::object&) {};
    std::function<void(std::int64_t, bj::object&)> chunk = [](std::int64_t, bj::object&) {};

    bj::object answer(const test::RecordedRequest& r) {
        const std::string base = "/api/v1/attachments?id=" + kId;
        // A wrong method or path ends in a 404, so a client that asks wrongly fails its case
        // instead of being served.
        if (r.method != "GET" || !r.path.starts_with(base)) throw ApiException(404, "not_found");
        if (r.path == base) {
            bj::object m{{"id", kId},
                         {"kind", "file"},
                         {"size", static_cast<std::int64_t>(stored.size())},
                         {"sha256", hex::encode(crypto::sha256(stored))},
                         {"chat_id", kChat},
                         {"encrypted", encrypted}};
            meta(m);
            return m;
        }
        const std::int64_t n = std::stoll(r.path.substr((base + "&index=").size()));
        const std::size_t begin = static_cast<std::size_t>(n) * kChunkBytes;
        // A start exactly at the end counts as missing: with one full chunk stored, index 1 gets a
        // 404. A client that asked for one chunk too many would therefore fail.
        if (begin >= stored.size()) throw ApiException(404, "chunk_not_found");
        const std::size_t end = std::min(stored.size(), begin + kChunkBytes);
        bj::object c{{"index", n}, {"data", base64::encode(ByteView(stored.data() + begin, end - begin))}};
        chunk(n, c);
        return c;
    }
};

// Computed from the bytes the server holds and never touched by the hooks, so a mismatch can only
// come from a bent answer.
FileDescriptor describe(const Bytes& stored, bool encrypted) {
    FileDescriptor d;
    d.id = kId;
    d.name = "report.pdf";
    d.encrypted = encrypted;
    d.size = static_cast<std::int64_t>(stored.size());
    d.sha256 = hex::encode(crypto::sha256(stored));
    return d;
}

// An abandoned download has neither bytes nor a failure text, which tells it apart from both
// success and error.
struct Outcome {
    std::optional<Bytes> bytes;
    std::string failure;  // the error's text, empty when none
    std::vector<std::string> paths;
};

Outcome download(Server& server, FileDescriptor d, file_download::StillWanted wanted = {}) {
    auto transport = std::make_shared<test::FakeMessageTransport>();
    transport->handler = [&server](const test::RecordedRequest& r) { return server.answer(r); };
    Outcome run;
    try {
        run.bytes =
            test::runTask(file_download::downloadStored(transport, std::move(d), kChat, std::move(wanted)));
    } catch (const std::exception& e) {
        // Turned into text so that the table can compare it, and so that the paths below are
        // collected after a failure too.
        run.failure = e.what();
    }
    for (const auto& r : transport->requests) run.paths.push_back(r.path);
    return run;
}

// A wrong description must stop the download after its single request, before any chunk is
// fetched. A wrong chunk must stop it right there.
TEST(FileDownloadTest, ChecksTheDescriptionAndEveryChunk) {
    struct Case {
        const char* name;
        std::size_t size;
        bool encrypted;  // the descriptor's flag; the server answers the same unless a hook bends it
        std::function<void(Server&)> bend;
        const char* failure;  // empty: the bytes arrive intact
        // One for the description plus one for each chunk reached: kChunkBytes + 1 bytes need two
        // chunks, so three requests.
        std::size_t requests;
    };
    // Turns an edit of the description into a bend, which installs it as the server's hook.
    const auto meta = [](auto edit) { return [edit](Server& s) { s.meta = edit; }; };
    const Case cases[] = {
        {"one full chunk", kChunkBytes, false, nullptr, "", 2},
        {"one byte past a chunk", kChunkBytes + 1, false, nullptr, "", 3},
        {"encrypted, several chunks", 3 * kChunkBytes + 16, true, nullptr, "", 5},
        {"kind voice", 100, false, meta([](bj::object& m) { m["kind"] = "voice"; }), "File mismatch", 1},
        {"kind missing", 100, false, meta([](bj::object& m) { m.erase("kind"); }), "File mismatch", 1},
        {"size differs", 100, false, meta([](bj::object& m) { m["size"] = 101; }), "File mismatch", 1},
        {"size as a double", 100, false, meta([](bj::object& m) { m["size"] = 100.0; }), "File mismatch", 1},
        {"sha256 differs", 100, false, meta([](bj::object& m) { m["sha256"] = std::string(64, '0'); }),
         "File mismatch", 1},
        {"other chat", 100, false, meta([](bj::object& m) { m["chat_id"] = std::string(32, 'e'); }),
         "File mismatch", 1},
        {"server says encrypted", 100, false, meta([](bj::object& m) { m["encrypted"] = true; }),
         "File mismatch", 1},
        {"server says plain", 100, true, meta([](bj::object& m) { m["encrypted"] = false; }), "File mismatch",
         1},
        {"encrypted flag missing", 100, true, meta([](bj::object& m) { m.erase("encrypted"); }),
         "File mismatch", 1},
        {"short chunk in the middle", 2 * kChunkBytes + 5, false,
         [](Server& s) {
             s.chunk = [](std::int64_t n, bj::object& c) {
                 // Valid base64 but one byte short. The file has three chunks; the third request
                 // brings chunk 1 and is the last.
                 if (n == 1) c["data"] = base64::encode(Bytes(kChunkBytes - 1, 1));
             };
         },
         "Chunk mismatch", 3},
        {"long last chunk", kChunkBytes + 1, false,
         [](Server& s) {
             s.chunk = [](std::int64_t n, bj::object& c) {
                 // The last chunk should hold a single byte, and two arrive. Too much data is
                 // refused like too little.
                 if (n == 1) c["data"] = base64::encode(Bytes(2, 1));
             };
         },
         "Chunk mismatch", 3},
        {"wrong index", 2 * kChunkBytes, false,
         [](Server& s) { s.chunk = [](std::int64_t n, bj::object& c) { c["index"] = n == 1 ? 0 : n; }; },
         "Chunk mismatch", 3},
        {"data not base64", 10, false,
         [](Server& s) { s.chunk = [](std::int64_t, bj::object& c) { c["data"] = "not base64!"; }; },
         "Chunk mismatch", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server;
        server.stored = pattern(c.size);
        server.encrypted = c.encrypted;
        // The intact cases pass nullptr, which makes an empty function that must not be called.
        if (c.bend) c.bend(server);
        const Outcome run = download(server, describe(server.stored, c.encrypted));
        EXPECT_EQ(run.failure, c.failure);
        EXPECT_EQ(run.paths.size(), c.requests);
        if (std::string(c.failure).empty()) {
            ASSERT_TRUE(run.bytes);
            EXPECT_EQ(*run.bytes, server.stored);
        }
    }
}

TEST(FileDownloadTest, AskedBeforeEachChunkAndStopsWhenNoLongerWanted) {
    Server server;
    server.stored = pattern(3 * kChunkBytes);
    int asked = 0;
    // The first question gets 1 < 2, yes; the second gets 2 < 2, no. Three chunks are stored, so
    // two are left unfetched.
    const Outcome run = download(server, describe(server.stored, false), [&asked] { return ++asked < 2; });
    EXPECT_EQ(run.failure, "");
    EXPECT_FALSE(run.bytes);
    // The description and the first chunk; the second was not requested.
    ASSERT_EQ(run.paths.size(), 2u);
    EXPECT_EQ(run.paths[1], "/api/v1/attachments?id=" + kId + "&index=0");
}

// The edge lies at rounding. 1048524 bytes are 1023.949 KB and show as 1023.9, the last size that
// does; 1048575 would round to 1024.0 KB and so moves up to 1.0 MB.
TEST(FileSizeTest, WholeBytesBelowAKilobyteThenBinaryUnitsWithOneDecimal) {
    const std::pair<std::int64_t, QString> cases[] = {
        {0, "0 B"},           {1, "1 B"},            {1023, "1023 B"},      {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {1048524, "1023.9 KB"}, {1048575, "1.0 MB"},  {1048576, "1.0 MB"},
        {10485760, "10.0 MB"}, {5 * 1048576 + 104858, "5.1 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(fileSize(bytes), text) << bytes;
}

Bytes encoded(int width, int height, const char* format) {
    // One bit a pixel keeps the large cases small and quick to encode.
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Checked here because a format that could not be written would leave the bytes empty, and the
    // cases expecting false would then pass for the wrong reason.
    EXPECT_TRUE(image.save(&buffer, format));
    return Bytes(out.begin(), out.end());
}

// Both limits are tried from outside: 9000 is too wide even at a height of 100, and 4001 by 4000
// gives 16004000 pixels although each side is within bounds.
TEST(PreviewableImageTest, KnownRasterTypesWithinTheirBounds) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool previewable;
    };
    Bytes truncatedPng = encoded(10, 10, "PNG");
    // Twelve bytes are the 8-byte PNG signature and the length of the first block. The type can be
    // recognized, but the dimensions are not there, so there is nothing to check against the
    // bounds.
    truncatedPng.resize(12);
    const Case cases[] = {
        {"png", encoded(100, 100, "PNG"), true},
        {"jpeg", encoded(40, 30, "JPG"), true},
        {"8192 wide", encoded(8192, 1, "PNG"), true},
        {"9000 x 100", encoded(9000, 100, "PNG"), false},
        {"4001 x 4000 (over 16 Mpx)", encoded(4001, 4000, "PNG"), false},
        {"gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0, 0, 0, 0x3b}, false},
        {"bmp", encoded(10, 10, "BMP"), false},
        {"png header only", truncatedPng, false},
        {"empty", Bytes{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(previewableImage(c.bytes), c.previewable) << c.name;
}

// Only the last extension counts, whole and after a dot: "png" has no dot, "x.png.txt" ends in
// another type and "x.jpgx" merely begins like one.
TEST(PreviewableImageTest, ImageNamesAreMatchedWithoutCase) {
    const std::pair<const char*, bool> cases[] = {
        {"photo.JPG", true},  {"a.jpeg", true}, {"b.Png", true},      {"c.webp", true},
        {"photo.gif", false}, {"png", false},   {"x.png.txt", false}, {"x.jpgx", false},
    };
    for (const auto& [name, image] : cases) EXPECT_EQ(isImageName(name), image) << name;
}

}  // namespace
}  // namespace tavik
