/*
 * Checks how image sizes are read from raw headers, which sizes the preview budget admits, and
 * what the bounded decoder makes of whole files. The small builders stack up: be32 and le write
 * numbers, segment and webp wrap them into containers, and pngHeader, sof and vp8x make headers of
 * a chosen size. These carry no pixels, so they exercise the header reader alone. The later tests
 * encode real pictures with Qt to hold the decoder and the header reader to each other.
 */
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "tavik_messenger/media/bounded_image.h"
#include "tavik_messenger/media/raster_image.h"

namespace tavik {
namespace {

using Size = std::optional<std::pair<long long, long long>>;

QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
}
// Low byte first, in n bytes; WebP needs widths of two, three and four. Higher bytes are dropped,
// so the value has to fit.
QByteArray le(quint32 v, int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// The height ends at byte 24, which is why cutting to 23 bytes in the table leaves no readable
// size.
QByteArray pngHeader(quint32 w, quint32 h) {
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + QByteArray(5, '\x08');
}

QByteArray segment(unsigned char marker, QByteArray payload) {
    // A JPEG segment length counts its own two bytes but not the marker: 14 bytes of payload give
    // 16.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xff") + char(marker) + char(length >> 8) + char(length & 0xFF) + payload;
}

QByteArray sof(unsigned char marker, int w, int h) {
    // Height comes before width here, unlike in PNG. For 300 by 200 the four bytes are 00 C8 01
    // 2C.
    return segment(marker, QByteArray(1, 8) + char(h >> 8) + char(h & 0xFF) + char(w >> 8) + char(w & 0xFF) +
                               QByteArray(6, '\x01'));
}

QByteArray webp(const char* chunk, QByteArray rest) {
    QByteArray b = "RIFF" + le(100, 4) + "WEBP" + chunk + rest;
    // Padded to 40 bytes so that a row tests its chunk's content and does not fail for being
    // short.
    if (b.size() < 40) b += QByteArray(40 - b.size(), '\0');
    return b;
}

QByteArray vp8x(bool animated, quint32 w, quint32 h) {
    // Sizes are stored less one in three bytes, so 1920 becomes 7F 07 00. Zero would wrap around,
    // so both sides must be at least 1.
    return webp("VP8X",
                le(10, 4) + char(animated ? 0x02 : 0x10) + QByteArray(3, '\0') + le(w - 1, 3) + le(h - 1, 3));
}

TEST(RasterImage, DimensionsFromHeaders) {
    // Being a raster file is judged by the signature alone, so damaged files still count as one
    // but have no size. In the vp8 row the top two bits are scaling and must be masked off to get
    // 320; in the vp8l row 99 and 49 are sizes less one, packed in 14 bits each.
    const QByteArray soi("\xff\xd8", 2);
    const struct {
        const char* name;
        QByteArray bytes;
        bool raster;
        Size size;
    } cases[] = {
        {"png", pngHeader(640, 480), true, Size({640, 480})},
        {"png short", pngHeader(640, 480).left(23), true, std::nullopt},
        {"png without IHDR", pngHeader(1, 1).replace("IHDR", "IDAT"), true, std::nullopt},
        {"jpeg", soi + sof(0xC0, 300, 200), true, Size({300, 200})},
        {"jpeg after app segment and fill bytes",
         soi + segment(0xE0, QByteArray(14, 'j')) + "\xff\xff" + sof(0xC2, 4000, 3000), true,
         Size({4000, 3000})},
        {"jpeg past a huffman table (c4 is no frame)",
         soi + segment(0xC4, QByteArray(20, '\0')) + sof(0xC1, 7, 9), true, Size({7, 9})},
        {"jpeg scan before any frame", soi + segment(0xDA, QByteArray(10, '\0')) + sof(0xC0, 10, 10), true,
         std::nullopt},
        {"jpeg segment overruns the data", soi + "\xff\xe0\x40\x00" + QByteArray(10, '\0'), true,
         std::nullopt},
        {"jpeg frame too short", soi + segment(0xC0, QByteArray(5, '\x01')), true, std::nullopt},
        {"webp vp8x still", vp8x(false, 1920, 1080), true, Size({1920, 1080})},
        {"webp vp8x animated", vp8x(true, 64, 64), true, std::nullopt},
        {"webp vp8",
         webp("VP8 ", le(10, 4) + QByteArray(3, '\0') + "\x9d\x01\x2a" + le(0xC000 | 320, 2) + le(240, 2)),
         true, Size({320, 240})},
        {"webp vp8 bad start code",
         webp("VP8 ", le(10, 4) + QByteArray(3, '\0') + "\x9d\x01\x2b" + le(320, 2) + le(240, 2)), true,
         std::nullopt},
        {"webp vp8l", webp("VP8L", le(10, 4) + "\x2f" + le((99u) | (49u << 14), 4)), true, Size({100, 50})},
        {"webp other chunk", webp("ALPH", QByteArray(20, '\0')), true, std::nullopt},
        {"gif", QByteArray("GIF89a\x10\x00\x10\x00", 10), false, std::nullopt},
        {"empty", QByteArray(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rasterImage(c.bytes), c.raster) << c.name;
        EXPECT_EQ(rasterDimensions(c.bytes), c.size) << c.name;
    }
}

TEST(RasterImage, PixelBudget) {
    // 8192 x 1953 is 15,998,976 pixels and passes, while one more row makes 16,007,168 and fails.
    // A side over 8192 fails however few pixels there are.
    const struct {
        quint32 w, h;
        bool ok;
    } cases[] = {
        {8192, 1953, true}, {8192, 1954, false}, {1, 8193, false}, {8193, 1, false},
        {1, 1, true},       {0, 10, false},      {10, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(previewableImage(pngHeader(c.w, c.h)), c.ok) << c.w << "x" << c.h;
    EXPECT_FALSE(previewableImage(vp8x(true, 10, 10)));
}

QByteArray encoded(const QImage& image, const char* format) {
    // Stays empty when Qt has no writer for the format, which the caller tests for.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

TEST(BoundedImage, DecodesPreviewsToTheirWidthAndRefusesWhatItShouldNot) {
    QImage wide(2048, 1024, QImage::Format_RGB32);
    wide.fill(Qt::darkCyan);
    for (const char* format : {"png", "jpeg", "webp"}) {
        const QByteArray bytes = encoded(wide, format);
        ASSERT_FALSE(bytes.isEmpty()) << format << " has no writer (is the WebP plugin installed?)";
        const QImage preview = bounded_image::decode(bytes, kPreviewWidth);
        EXPECT_EQ(preview.size(), QSize(1024, 512)) << format;
        // A width of 0 asks for the full size.
        EXPECT_EQ(bounded_image::decode(bytes, 0).size(), QSize(2048, 1024)) << format;
    }
    // A header within the budget with nothing decodable behind it.
    EXPECT_TRUE(bounded_image::decode(pngHeader(64, 64) + QByteArray(200, '\x5a'), 0).isNull());
    // A header over the budget is refused before any pixel is decoded.
    EXPECT_TRUE(bounded_image::decode(pngHeader(8192, 1954) + QByteArray(100, '\0'), 0).isNull());
    // Formats Qt could decode but previews do not take.
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QByteArray gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
        43);
    for (const QByteArray& other : {encoded(small, "bmp"), gif}) {
        // Shows that Qt itself can read the file, so the null image below is a refusal of the
        // format and not a failed decode.
        ASSERT_FALSE(QImage::fromData(other).isNull());
        EXPECT_TRUE(bounded_image::decode(other, 0).isNull());
    }
}

// Our header reading and Qt's must describe the same picture, or the budget would be checked on one size
// and spent on another.
TEST(BoundedImage, HeaderAgreesWithTheDecoder) {
    // Unequal odd sides, so swapped or rounded dimensions would show.
    QImage image(333, 77, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (const char* format : {"png", "jpeg", "webp"}) {
        const QByteArray bytes = encoded(image, format);
        EXPECT_EQ(rasterDimensions(bytes), Size({333, 77})) << format;
    }
}

}  // namespace
}  // namespace tavik
