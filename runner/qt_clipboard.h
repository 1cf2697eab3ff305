/*
 * Declares a clipboard service for text, encoded images and file paths, where content that is
 * absent comes back as an empty optional or an empty list.
 */
#pragma once

// The clipboard over QClipboard.

#include "platform/clipboard.h"

namespace tavik::runner {

class QtClipboard : public platform::Clipboard {
public:
    QCoro::Task<std::optional<std::string>> readText() override;
    QCoro::Task<void> writeText(std::string text) override;
    QCoro::Task<std::optional<platform::Bytes>> readImage() override;
    QCoro::Task<void> writeImage(platform::Bytes encoded) override;
    QCoro::Task<std::vector<std::string>> readFilePaths() override;
};

}  // namespace tavik::runner
