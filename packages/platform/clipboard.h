#pragma once

// The system clipboard with text, image bytes and file paths.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_types.h"

namespace tavik::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, or none when it holds no text.
    virtual QCoro::Task<std::optional<std::string>> readText() = 0;
    virtual QCoro::Task<void> writeText(std::string text) = 0;
    // The clipboard's image as encoded bytes (PNG when it had to be encoded), or none when it holds no image.
    virtual QCoro::Task<std::optional<Bytes>> readImage() = 0;
    // Puts encoded image bytes (PNG, JPEG, ...) on the clipboard; throws PlatformError when they do not
    // decode.
    virtual QCoro::Task<void> writeImage(Bytes encoded) = 0;
    // The local paths of the files on the clipboard, in order; empty when there are none.
    virtual QCoro::Task<std::vector<std::string>> readFilePaths() = 0;
};

}  // namespace tavik::platform
