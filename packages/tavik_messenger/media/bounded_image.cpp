#include "tavik_messenger/media/bounded_image.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

#include "message_pipeline/core/async/worker.h"
#include "tavik_messenger/media/raster_image.h"

namespace tavik::bounded_image {

QImage decode(const QByteArray& bytes, int maxWidth) {
    if (!previewableImage(bytes)) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg" && format != "webp") return {};
    // Qt reads the size from the header too; a file whose header disagrees with ours is held to the same
    // budget by Qt's reading of it.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide ||
        static_cast<long long>(size.width()) * size.height() > kMaxImagePixels) {
        return {};
    }
    if (maxWidth > 0 && size.width() > maxWidth) {
        if (format == "jpeg") {
            // libjpeg scales by 1/2, 1/4 or 1/8 while decoding; a size it reaches directly skips both the
            // full-size decode and a second scaling pass (a 4000 px photo: 1000 px in a quarter of the time).
            int divisor = 2;
            while (divisor < 8 && (size.width() + divisor - 1) / divisor > maxWidth) divisor *= 2;
            reader.setScaledSize(
                QSize((size.width() + divisor - 1) / divisor, (size.height() + divisor - 1) / divisor));
        } else {
            const int height =
                std::max(1, static_cast<int>(std::lround(double(size.height()) * maxWidth / size.width())));
            reader.setScaledSize(QSize(maxWidth, height));
        }
    }
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

QCoro::Task<QImage> decodeOnWorker(QByteArray bytes, int maxWidth) {
    auto decoding =
        async::runOnWorker([bytes = std::move(bytes), maxWidth] { return decode(bytes, maxWidth); });
    co_return co_await std::move(decoding);
}

}  // namespace tavik::bounded_image
