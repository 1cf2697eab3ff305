#pragma once

// Decoding of outside image bytes with the pixel budget applied before any pixel is decoded: the bytes must
// be previewable by their own header, Qt's reader must agree on the format and see a size within the budget,
// and a preview is decoded straight to its width (JPEG scales while decoding).

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QImage>

namespace tavik::bounded_image {

// The image, at most `maxWidth` wide (0: full size); a null image for anything refused or undecodable.
QImage decode(const QByteArray& bytes, int maxWidth);
// The same on a worker thread, so a large image does not stall the event loop.
QCoro::Task<QImage> decodeOnWorker(QByteArray bytes, int maxWidth);

}  // namespace tavik::bounded_image
