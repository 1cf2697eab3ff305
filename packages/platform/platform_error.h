#pragma once

// Failures of platform services. The platform package includes no other package, so it has its own types;
// App turns them into its own errors or results where it calls a service.

#include <stdexcept>
#include <string>

namespace tavik::platform {

// A platform service failed (the desktop refused, a system call failed, ...).
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};

// The service or the operation is not available on this machine or in this build.
class UnsupportedError : public PlatformError {
public:
    explicit UnsupportedError(const std::string& message) : PlatformError(message) {}
};

}  // namespace tavik::platform
