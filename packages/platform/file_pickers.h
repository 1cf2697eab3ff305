#pragma once

// The platform's open and save panels. A first, small surface for the attachment and export work.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

namespace tavik::platform {

struct OpenFileRequest {
    std::string title;
    // Lower-case extensions without the dot; empty allows every file.
    std::vector<std::string> extensions;
    bool multiple = false;
};

struct SaveFileRequest {
    std::string title;
    std::string suggestedName;
    std::vector<std::string> extensions;
};

class FilePickers {
public:
    virtual ~FilePickers() = default;
    // The chosen local paths; empty when the user cancelled.
    virtual QCoro::Task<std::vector<std::string>> openFiles(OpenFileRequest request) = 0;
    // The chosen save location, or none when the user cancelled. Nothing is written here.
    virtual QCoro::Task<std::optional<std::string>> saveLocation(SaveFileRequest request) = 0;
};

}  // namespace tavik::platform
