/*
 * Turns the JSON object of a location message into a checked value. Types are checked while the
 * fields are read and ranges at the end, so a wrongly typed field is reported before one out of
 * range.
 */
#include "tavik_messenger/actions/device_location.h"

#include <cmath>
#include <string>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {

namespace {

double readNumber(const boost::json::object& map, std::string_view key) {
    const auto* value = map.if_contains(key);
    // Integers count as numbers too, so 52 and 52.0 read alike, while the string "52" is refused.
    if (value == nullptr || !value->is_number()) throw TypeError("Expected a number for " + std::string(key));
    return value->to_number<double>();
}

}  // namespace

DeviceLocation DeviceLocation::fromMap(const boost::json::object& map) {
    DeviceLocation location;
    location.latitude = readNumber(map, "latitude");
    location.longitude = readNumber(map, "longitude");
    location.accuracyMeters = readNumber(map, "accuracy_m");
    const std::string captured = json::requireString(map, "captured_at");
    const QDateTime time = QDateTime::fromString(QString::fromStdString(captured), Qt::ISODateWithMs);
    if (!time.isValid()) throw FormatError("Invalid date and time");
    // Stored in UTC whatever offset was sent: 12:00:00+02:00 becomes 10:00:00.
    location.capturedAt = time.toUTC();

    // The bounds are inclusive: a latitude of -90 passes, 90.1 does not.
    const bool valid = std::isfinite(location.latitude) && std::isfinite(location.longitude) &&
                       std::isfinite(location.accuracyMeters) && std::fabs(location.latitude) <= 90 &&
                       std::fabs(location.longitude) <= 180 && location.accuracyMeters >= 0 &&
                       location.accuracyMeters <= 100000;
    if (!valid) throw FormatError("location");
    return location;
}

}  // namespace tavik
