// Outside image bytes (remote images, attachments, pasted images) through the header reader and the bounded
// decoder. A header read as previewable claims 1 to 8192 pixels a side and at most 16,000,000 pixels; the
// decoder gives an image only for previewable bytes, never one beyond that budget, and a preview never wider
// than asked for.
#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>

#include "tavik_messenger/media/bounded_image.h"
#include "tavik_messenger/media/raster_image.h"

namespace {

using namespace tavik;

bool withinBudget(long long width, long long height) {
    return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto dimensions = rasterDimensions(bytes);
    if (dimensions && !rasterImage(bytes)) __builtin_trap();
    const bool previewable = previewableImage(bytes);
    if (previewable != (dimensions && withinBudget(dimensions->first, dimensions->second))) __builtin_trap();

    for (const int maxWidth : {kPreviewWidth, 0}) {
        const QImage image = bounded_image::decode(bytes, maxWidth);
        if (image.isNull()) continue;
        if (!previewable || !withinBudget(image.width(), image.height())) __builtin_trap();
        if (maxWidth > 0 && image.width() > maxWidth) __builtin_trap();
    }
    return 0;
}
