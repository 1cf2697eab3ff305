/*
 * Returns a fixed application name, plus the version and build number compiled in from two macros
 * that must be defined.
 */
#include "qt_package_info.h"

#ifndef TAVIK_VERSION
#error "the build defines TAVIK_VERSION"
#endif
#ifndef TAVIK_BUILD_NUMBER
#error "the build defines TAVIK_BUILD_NUMBER"
#endif

namespace tavik::runner {

std::string QtPackageInfo::appName() const {
    return "Tavik Velmo";
}
std::string QtPackageInfo::version() const {
    return TAVIK_VERSION;
}
std::string QtPackageInfo::buildNumber() const {
    return TAVIK_BUILD_NUMBER;
}

}  // namespace tavik::runner
