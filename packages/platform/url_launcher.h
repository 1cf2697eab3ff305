#pragma once

// Opening web pages and local files with the user's default applications.

#include <qcoro/qcorotask.h>

#include <string>

namespace tavik::platform {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Opens an absolute URL (https, mailto, ...) in its default application; false when that failed.
    virtual QCoro::Task<bool> openUrl(std::string url) = 0;
    // Opens the local file at the absolute path with its default application; false when that failed.
    virtual QCoro::Task<bool> openFile(std::string path) = 0;
};

}  // namespace tavik::platform
