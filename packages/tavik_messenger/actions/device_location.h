#pragma once

// A location as another device shares it in a message; this client only reads and shows such messages.

#include <QDateTime>

#include <boost/json/object.hpp>

namespace tavik {

struct DeviceLocation {
    // The content type of a location message; its plaintext is the JSON object fromMap reads.
    static constexpr const char* kContentType = "text/plain; format=tavik-location-v1";

    double latitude = 0;        // degrees, |latitude| <= 90
    double longitude = 0;       // degrees, |longitude| <= 180
    double accuracyMeters = 0;  // 0 to 100,000
    QDateTime capturedAt;       // UTC

    // Reads "latitude", "longitude", "accuracy_m" (numbers) and "captured_at" (ISO 8601; without a zone it
    // is local time). TypeError for a missing or wrongly typed value, FormatError for an unreadable time,
    // FormatError("location") for a value that is not finite or out of range.
    static DeviceLocation fromMap(const boost::json::object& map);
};

}  // namespace tavik
