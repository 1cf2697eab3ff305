// A shared location on untrusted text (the plaintext of a received message): what is read lies in range,
// is finite and carries a valid UTC time.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_input.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/actions/device_location.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::optional<DeviceLocation> read = fuzz::readOrNone(
        [&] { return DeviceLocation::fromMap(json::parseObject(fuzz::inputText(data, size))); });
    if (!read) return 0;
    const DeviceLocation& location = *read;
    if (!std::isfinite(location.latitude) || !std::isfinite(location.longitude) ||
        std::fabs(location.latitude) > 90 || std::fabs(location.longitude) > 180 ||
        !(location.accuracyMeters >= 0 && location.accuracyMeters <= 100000)) {
        __builtin_trap();
    }
    if (!location.capturedAt.isValid() || location.capturedAt.timeSpec() != Qt::UTC) __builtin_trap();
    return 0;
}
