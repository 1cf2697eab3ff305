// The bounded fetch of post images and videos against a scripted local HTTP server. The address gates only
// let public https hosts through, so these tests enter behind them (fetchUrl, fetchVideoUrl, RemoteFetch).
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/core/errors.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/media/post_image.h"
#include "tavik_messenger/media/post_video.h"
#include "tavik_messenger/media/raster_image.h"
#include "tavik_messenger/media/remote_fetch.h"
#include "tavik_messenger/media/scripted_http_server.h"

namespace tavik {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAnswer;

QByteArray pngOf(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

// Builds just the first 29 bytes of a PNG: signature, IHDR length and name, width, height and five
// more bytes. With no pixel data behind it, a size such as 8192 by 1953 costs nothing to serve.
QByteArray pngHeader(quint32 w, quint32 h) {
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    // The explicit count keeps the leading zero bytes, at which a plain C string would end.
    b += QByteArray("\x00\x00\x00\x0dIHDR", 8);
    for (quint32 v : {w, h}) {
        // Big-endian, highest byte first: 1953 goes out as 00 00 07 A1.
        for (int i = 3; i >= 0; --i) b += char((v >> (8 * i)) & 0xFF);
    }
    return b + QByteArray(5, '\x08');
}

// Runs the task and returns the message of the error it fails with (none when it succeeds; refusals of
// images carry an empty message).
template <typename T>
std::optional<std::string> failureOf(QCoro::Task<T>&& task, const char** kind = nullptr) {
    // Three error types become a result; an exception of another type passes through and fails the
    // calling test.
    try {
        test::runTask(std::move(task));
    } catch (const FormatError& e) {
        if (kind) *kind = "format";
        return e.what();
    } catch (const TimeoutError& e) {
        if (kind) *kind = "timeout";
        return e.what();
    } catch (const ConnectionError& e) {
        if (kind) *kind = "connection";
        return e.what();
    }
    if (kind) *kind = "none";
    return std::nullopt;
}

class RemoteFetchTest : public ::testing::Test {
public:
    test::ScriptedHttpServer server;
    // A client is closed once its fetch ends, so a test that loops must put a new one here before
    // each further call to image().
    std::shared_ptr<RemoteFetch> client = std::make_shared<RemoteFetch>();

    QCoro::Task<QByteArray> image(const QByteArray& path) {
        return PostImage::fetchUrl(client, server.url(path));
    }
};

TEST_F(RemoteFetchTest, AnImageArrivesWithoutAnyHeaderOfOurs) {
    const QByteArray png = pngOf(40, 30);
    server.route = [&](const QByteArray&) { return ScriptedAnswer::ok(png); };
    EXPECT_EQ(test::runTask(image("/a.png")), png);
    EXPECT_TRUE(client->isClosed()) << "the client ends with its fetch";
    ASSERT_EQ(server.requests.size(), 1u);
    const QByteArray head = server.requests[0].toLower();
    EXPECT_TRUE(head.startsWith("get /a.png http/1.1"));
    EXPECT_TRUE(head.contains("accept-encoding: identity"));
    for (const char* leak : {"cookie:", "authorization:", "accept-language: en", "proxy-authorization:"}) {
        EXPECT_FALSE(head.contains(leak)) << leak;
    }
}

TEST_F(RemoteFetchTest, AnswersOtherThan200AreRefusedWhateverTheirBody) {
    // The body is a valid image in each case, so the status alone can cause the refusal.
    const QByteArray png = pngOf(8, 8);
    const struct {
        int status;
        QByteArray extra;
    } cases[] = {{206, "\r\nContent-Range: bytes 0-10/100"},
                 {301, "\r\nLocation: /b.png"},
                 {302, "\r\nLocation: http://127.0.0.1:1/b.png"},
                 {404, {}},
                 {500, {}}};
    for (const auto& c : cases) {
        server.paths.clear();
        // The 301 target would deliver a good image, so following it would turn the expected
        // failure into a success.
        server.route = [&](const QByteArray& path) {
            return path == "/b.png" ? ScriptedAnswer::ok(png)
                                    : ScriptedAnswer::status(c.status, png, c.extra);
        };
        client = std::make_shared<RemoteFetch>();
        EXPECT_EQ(failureOf(image("/a.png")), "Invalid response") << c.status;
        // No redirect is followed: the target never sees a request.
        EXPECT_EQ(server.paths, std::vector<QByteArray>{"/a.png"}) << c.status;
    }
}

TEST_F(RemoteFetchTest, TheByteCapCutsTheStreamOffAsSoonAsItIsPassed) {
    const qint64 cap = PostImage::kMaxBytes;
    // No length announced; far more than the cap follows, so an abort mid-stream is visible at the server.
    QByteArray body = pngOf(16, 16);
    // Padding brings the body to exactly four times the cap; the surplus leaves room for bytes
    // that sit in socket buffers when the client aborts.
    body += QByteArray(4 * cap - body.size(), '\x11');
    server.route = [&](const QByteArray&) { return ScriptedAnswer::ok(body, false); };
    const char* kind = nullptr;
    EXPECT_EQ(failureOf(image("/big.png"), &kind), "Response too large");
    EXPECT_STREQ(kind, "format");
    EXPECT_LE(client->received(), cap) << "nothing past the cap is taken in";
    // The server learns of the abort through its own disconnected signal, which needs the event
    // loop to run, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return server.cutOff; }, 5s));
    EXPECT_LT(server.bodyWritten, body.size()) << "the transfer was cancelled, not read to its end";
}

TEST_F(RemoteFetchTest, ExactlyTheCapIsAcceptedAndOneByteMoreIsNot) {
    const QByteArray head = pngOf(16, 16);
    for (const qint64 extra : {qint64(0), qint64(1)}) {
        // The PNG's own size is subtracted, so the whole body is exactly the cap, or the cap plus
        // one byte.
        const QByteArray body = head + QByteArray(PostImage::kMaxBytes + extra - head.size(), '\0');
        for (const bool announced : {true, false}) {
            server.route = [&](const QByteArray&) { return ScriptedAnswer::ok(body, announced); };
            client = std::make_shared<RemoteFetch>();
            // An announced length over the cap is refused from the head, while an unannounced one
            // is noticed when the extra byte arrives, so the two give different messages.
            const std::optional<std::string> expected =
                extra == 0
                    ? std::nullopt
                    : std::optional<std::string>(announced ? "Invalid response" : "Response too large");
            EXPECT_EQ(failureOf(image("/edge.png")), expected)
                << "extra " << extra << " announced " << announced;
        }
    }
}

TEST_F(RemoteFetchTest, AnAnnouncedOversizeIsRefusedBeforeTheBody) {
    server.route = [&](const QByteArray&) {
        // The body fits in one piece and follows the head at once, so bytes are on their way when
        // the refusal happens; the pause delays the closing and nothing else.
        ScriptedAnswer a = ScriptedAnswer::ok(QByteArray(64 * 1024, 'x'));
        a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(PostImage::kMaxBytes + 1);
        a.pauseMs = 200;
        return a;
    };
    EXPECT_EQ(failureOf(image("/huge.png")), "Invalid response");
    EXPECT_EQ(client->received(), 0);
}

TEST_F(RemoteFetchTest, TheTimeLimitCoversTheWholeFetch) {
    // A server that keeps trickling bytes would pass any idle limit; the overall one ends it.
    server.route = [&](const QByteArray&) {
        // More than 2000 bytes in pieces of 10 with 20 ms between them take over 4 s, so the body
        // is still running when the 400 ms limit strikes.
        ScriptedAnswer a = ScriptedAnswer::ok(pngOf(4, 4) + QByteArray(2000, '\0'), false);
        a.piece = 10;
        a.pauseMs = 20;
        a.holdOpen = true;
        return a;
    };
    FetchLimits limits;
    limits.maxBytes = 1 << 20;
    limits.timeout = 400ms;
    QElapsedTimer clock;
    clock.start();
    const char* kind = nullptr;
    failureOf(RemoteFetch::get(client, server.url("/slow.png"), limits), &kind);
    EXPECT_STREQ(kind, "timeout");
    // The lower bound leaves 50 ms for timer inaccuracy; the upper one stays below the 4 s that
    // the body itself would take.
    EXPECT_GE(clock.elapsed(), 350);
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST_F(RemoteFetchTest, ClosingTheClientEndsARunningTransfer) {
    server.route = [&](const QByteArray&) {
        // 1000 pieces at 20 ms take about 20 s and the limit is 30 s, so neither can end the fetch
        // before the close at 150 ms.
        ScriptedAnswer a = ScriptedAnswer::ok(QByteArray(100000, '\0'));
        a.piece = 100;
        a.pauseMs = 20;
        return a;
    };
    FetchLimits limits;
    limits.maxBytes = 1 << 20;
    limits.timeout = 30s;
    // QCoro tasks start running when created, so the transfer is under way before failureOf()
    // awaits it.
    auto running = RemoteFetch::get(client, server.url("/a.png"), limits);
    QTimer::singleShot(150, client.get(), [this] { client->close(); });
    const char* kind = nullptr;
    failureOf(std::move(running), &kind);
    EXPECT_STREQ(kind, "connection");
    EXPECT_TRUE(test::waitUntil([&] { return server.cutOff; }, 5s));
}

TEST_F(RemoteFetchTest, ImagesAreCheckedByTheirHeader) {
    // 8192 x 1953 is 15,998,976 pixels and 8192 x 1954 is 16,007,168, so the pixel limit lies
    // between them. The strip has just 8193 pixels and fails by its side length, one over the 8192
    // that passes above.
    const struct {
        const char* name;
        QByteArray body;
        bool ok;
    } cases[] = {
        {"png in budget", pngHeader(8192, 1953), true},
        {"png too many pixels", pngHeader(8192, 1954), false},
        {"strip too long", pngHeader(1, 8193), false},
        {"no raster", QByteArray("<html>not an image</html>"), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        server.route = [&](const QByteArray&) { return ScriptedAnswer::ok(c.body); };
        client = std::make_shared<RemoteFetch>();
        EXPECT_EQ(!failureOf(image("/x.png")).has_value(), c.ok) << c.name;
    }
}

TEST_F(RemoteFetchTest, VideosMustBeMp4sWithinTheirLimit) {
    const QByteArray mp4 = QByteArray("\x00\x00\x00\x18", 4) + "ftypmp42" + QByteArray(100, '\0');
    // A valid file has ftyp at offset 4, after the box length. Eleven bytes still hold ftyp but
    // cut the brand short, and the extra ftyp in front moves the box length to offset 4.
    const struct {
        const char* name;
        ScriptedAnswer answer;
        std::optional<std::string> failure;
    } cases[] = {
        {"mp4", ScriptedAnswer::ok(mp4), std::nullopt},
        {"eleven bytes", ScriptedAnswer::ok(mp4.left(11)), "Not an MP4"},
        {"ftyp at offset 0", ScriptedAnswer::ok("ftyp" + mp4), "Not an MP4"},
        {"redirect", ScriptedAnswer::status(301, mp4, "\r\nLocation: /other.mp4"), "Invalid video response"},
        {"too large, unannounced", ScriptedAnswer::ok(mp4 + QByteArray(PostVideo::kMaxBytes, '\0'), false),
         "Video too large"},
    };
    for (const auto& c : cases) {
        server.route = [&](const QByteArray&) { return c.answer; };
        client = std::make_shared<RemoteFetch>();
        EXPECT_EQ(failureOf(PostVideo::fetchVideoUrl(client, server.url("/v.mp4"))), c.failure) << c.name;
    }
    // The public entry refuses anything but an https .mp4 on a public host before any request.
    const auto before = server.paths.size();
    EXPECT_EQ(failureOf(PostVideo::fetchPostVideo(client, server.url("/v.mp4").toString())),
              "Invalid video URL");
    EXPECT_EQ(server.paths.size(), before);
}

}  // namespace
}  // namespace tavik
