#pragma once

// The application's package information, from the build (the project's version and the build number).

#include "platform/package_info.h"

namespace tavik::runner {

class QtPackageInfo : public platform::PackageInfo {
public:
    std::string appName() const override;
    std::string version() const override;
    std::string buildNumber() const override;
};

}  // namespace tavik::runner
