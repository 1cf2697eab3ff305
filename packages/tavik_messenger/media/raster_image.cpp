/*
 * Tells PNG, JPEG and WebP apart by their signatures and reads width and height straight from the
 * header bytes. rasterDimensions checks the signature first, then picks the reader for that
 * format; previewableImage applies the size limits to the result. The small byte readers do not
 * check bounds, so each caller tests the length before using them.
 */
#include "tavik_messenger/media/raster_image.h"

#include <cstdint>

namespace tavik {

namespace {

std::uint32_t at(QByteArrayView b, qsizetype i) {
    // Through an unsigned byte, because a signed char of 0xFF would widen to 0xFFFFFFFF and spoil
    // the shifts and comparisons.
    return static_cast<std::uint8_t>(b[i]);
}
std::uint32_t be16(QByteArrayView b, qsizetype i) {
    return (at(b, i) << 8) | at(b, i + 1);
}
std::uint32_t be32(QByteArrayView b, qsizetype i) {
    return (be16(b, i) << 16) | be16(b, i + 2);
}
std::uint32_t le16(QByteArrayView b, qsizetype i) {
    return at(b, i) | (at(b, i + 1) << 8);
}
std::uint32_t le24(QByteArrayView b, qsizetype i) {
    return le16(b, i) | (at(b, i + 2) << 16);
}
std::uint32_t le32(QByteArrayView b, qsizetype i) {
    return le24(b, i) | (at(b, i + 3) << 24);
}
bool ascii(QByteArrayView b, qsizetype i, const char (&text)[5]) {
    return b.size() >= i + 4 && b.sliced(i, 4) == QByteArrayView(text, 4);
}

using Size = std::optional<std::pair<long long, long long>>;

// Walks the segments after the two-byte start marker until a frame header turns up, jumping over
// the others by their length.
Size jpegDimensions(QByteArrayView b) {
    const qsizetype n = b.size();
    qsizetype pos = 2;
    while (true) {
        if (pos + 4 > n || at(b, pos) != 0xFF) return std::nullopt;
        // Fill bytes may precede a marker.
        while (pos < n && at(b, pos) == 0xFF) ++pos;
        if (pos >= n) return std::nullopt;
        const std::uint32_t marker = at(b, pos);
        const qsizetype m = pos + 1;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        // These markers stand alone with no length field, so the walk goes on at the very next
        // byte.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos = m;
            continue;
        }
        if (m + 2 > n) return std::nullopt;
        const qsizetype length = be16(b, m);
        // The length counts its own two bytes, so less than 2 is malformed. With m = 4 and length
        // 16, the next marker is expected at 20.
        if (length < 2 || m + length > n) return std::nullopt;
        // C4, C8 and CC lie in the same range but are not frame headers.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8) return std::nullopt;
            // After length and precision the height comes first, hence the swapped offsets.
            return std::pair<long long, long long>(be16(b, m + 5), be16(b, m + 3));
        }
        pos = m + length;
    }
}

Size webpDimensions(QByteArrayView b) {
    // 30 bytes cover the furthest read below, the VP8X height at 27 to 29.
    if (b.size() < 30) return std::nullopt;
    if (ascii(b, 12, "VP8X")) {
        if (at(b, 20) & 0x02) return std::nullopt;  // animated
        return std::pair<long long, long long>(1 + le24(b, 24), 1 + le24(b, 27));
    }
    if (ascii(b, 12, "VP8 ")) {
        if (at(b, 23) != 157 || at(b, 24) != 1 || at(b, 25) != 42) return std::nullopt;
        // The low 14 bits are the size; the upper two hold a scaling hint.
        return std::pair<long long, long long>(le16(b, 26) & 16383, le16(b, 28) & 16383);
    }
    if (ascii(b, 12, "VP8L")) {
        if (at(b, 20) != 47) return std::nullopt;
        const std::uint32_t bits = le32(b, 21);
        // Both sides are stored less one, in 14 bits each: 800 x 600 is 799 + (599 << 14) =
        // 9814815.
        return std::pair<long long, long long>((bits & 16383) + 1, ((bits >> 14) & 16383) + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> rasterMediaType(QByteArrayView b) {
    static constexpr unsigned char kPng[] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (b.size() >= 8 && b.first(8) == QByteArrayView(reinterpret_cast<const char*>(kPng), 8))
        return QStringLiteral("image/png");
    if (b.size() >= 3 && at(b, 0) == 255 && at(b, 1) == 216 && at(b, 2) == 255) return QStringLiteral("image/jpeg");
    if (b.size() >= 12 && ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")) return QStringLiteral("image/webp");
    return std::nullopt;
}

bool rasterImage(QByteArrayView b) {
    return rasterMediaType(b).has_value();
}

std::optional<std::pair<long long, long long>> rasterDimensions(QByteArrayView b) {
    if (!rasterImage(b)) return std::nullopt;
    switch (at(b, 0)) {
        case 137:
            if (b.size() < 24 || !ascii(b, 12, "IHDR")) return std::nullopt;
            return std::pair<long long, long long>(be32(b, 16), be32(b, 20));
        case 255:
            return jpegDimensions(b);
        default:
            return webpDimensions(b);
    }
}

bool previewableImage(QByteArrayView b) {
    const auto size = rasterDimensions(b);
    if (!size) return false;
    const auto [w, h] = *size;
    // Both limits matter: 8192 x 2000 fits the sides but has 16,384,000 pixels and is refused. The
    // side tests run first, which keeps the product small.
    return w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

}  // namespace tavik
