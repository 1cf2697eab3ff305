#pragma once

// The application's own package information.

#include <string>

namespace tavik::platform {

class PackageInfo {
public:
    virtual ~PackageInfo() = default;
    virtual std::string appName() const = 0;
    // The version, such as "1.4.0".
    virtual std::string version() const = 0;
    // The build number, such as "17".
    virtual std::string buildNumber() const = 0;
};

}  // namespace tavik::platform
