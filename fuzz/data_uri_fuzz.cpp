// Image addresses of the data: kind that a peer writes into a post. Bytes come out only of a base64 data URI
// of a PNG, JPEG or WebP within the length limit, and they re-encode to exactly the text they were read from;
// the input's own bytes in such a URI come back unchanged.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/bytes.h"
#include "tavik_messenger/media/post_image.h"

namespace {

using namespace tavik;

std::optional<QByteArray> read(const QString& src) {
    return fuzz::readOrNone<FormatError>([&] { return PostImage::dataUriBytes(src); });
}

void checkTaken(const QString& src) {
    const std::optional<QByteArray> bytes = read(src);
    if (!bytes) return;
    if (src.size() > PostImage::kMaxDataUri) __builtin_trap();
    const qsizetype comma = src.indexOf(QLatin1Char(','));
    const QString header = src.left(comma).toLower();
    if (!header.startsWith(QLatin1String("data:image/png;")) &&
        !header.startsWith(QLatin1String("data:image/jpeg;")) &&
        !header.startsWith(QLatin1String("data:image/webp;"))) {
        __builtin_trap();
    }
    if (!header.endsWith(QLatin1String(";base64"))) __builtin_trap();
    const ByteView view(reinterpret_cast<const std::uint8_t*>(bytes->constData()),
                        static_cast<std::size_t>(bytes->size()));
    if (QString::fromStdString(base64::encode(view)) != src.mid(comma + 1)) __builtin_trap();
}

void checkRoundTrip(const std::uint8_t* data, std::size_t size) {
    const QString src = QStringLiteral("data:image/webp;base64,") +
                        QString::fromStdString(base64::encode(ByteView(data, size)));
    const std::optional<QByteArray> bytes = read(src);
    if (bytes.has_value() != (src.size() <= PostImage::kMaxDataUri)) __builtin_trap();
    if (bytes && *bytes != QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkTaken(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    checkRoundTrip(data, size);
    return 0;
}
