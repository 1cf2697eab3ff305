#pragma once

// The one place that recognises PNG, JPEG and WebP bytes and reads their pixel size from the header, without
// decoding anything. Every image preview goes through previewableImage first.

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

namespace tavik {

inline constexpr int kMaxImageSide = 8192;
inline constexpr long long kMaxImagePixels = 16'000'000;
// Previews (posts, attachments) are decoded at most this wide.
inline constexpr int kPreviewWidth = 1024;

// PNG, JPEG or WebP by the leading bytes.
bool rasterImage(QByteArrayView bytes);
// Its media type ("image/png", "image/jpeg", "image/webp"); none for anything else.
std::optional<QString> rasterMediaType(QByteArrayView bytes);
// Width and height from the header; none for anything else, an animated WebP or a JPEG without a frame
// header before its scan.
std::optional<std::pair<long long, long long>> rasterDimensions(QByteArrayView bytes);
// A raster image of 1 to 8192 pixels a side and at most 16,000,000 pixels.
bool previewableImage(QByteArrayView bytes);

}  // namespace tavik
