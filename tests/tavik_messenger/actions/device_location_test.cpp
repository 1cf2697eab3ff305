/*
 * Pins how DeviceLocation::fromMap turns a JSON object into coordinates, an accuracy in metres and
 * a UTC time. Failures come in two types: a value that is missing or of the wrong JSON type ends
 * in TypeError, one of the right type that is out of range or no readable time ends in
 * FormatError.
 */
#include "tavik_messenger/actions/device_location.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

// Takes JSON values instead of doubles and strings, so that a test can also put a wrong type into
// a field.
boost::json::object location(boost::json::value latitude, boost::json::value longitude,
                             boost::json::value accuracy,
                             boost::json::value captured = "2026-03-01T12:30:00Z") {
    return {{"latitude", latitude},
            {"longitude", longitude},
            {"accuracy_m", accuracy},
            {"captured_at", captured}};
}

TEST(DeviceLocationTest, ReadsNumbersOfEitherKindAndTheTimeInUtc) {
    // The integers -13 and 7 must widen to double, and the unknown key "x" is ignored. The time
    // 14:30:15.250 at +02:00 becomes 12:30:15.250 UTC.
    const auto read = DeviceLocation::fromMap(json::parseObject(
        R"({"latitude":52.5,"longitude":-13,"accuracy_m":7,"captured_at":"2026-03-01T14:30:15.250+02:00","x":1})"));
    EXPECT_DOUBLE_EQ(read.latitude, 52.5);
    EXPECT_DOUBLE_EQ(read.longitude, -13.0);
    EXPECT_DOUBLE_EQ(read.accuracyMeters, 7.0);
    // Checked separately, because QDateTime's equality compares the moment and not the time spec.
    EXPECT_EQ(read.capturedAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(read.capturedAt, QDateTime(QDate(2026, 3, 1), QTime(12, 30, 15, 250), Qt::UTC));

    // Without a zone designator the text is local time.
    const auto local = DeviceLocation::fromMap(location(0, 0, 0, "2026-03-01T12:30:00"));
    // The expected value goes through the machine's own zone, so the test holds wherever it runs:
    // two hours ahead of UTC, 12:30 becomes 10:30.
    EXPECT_EQ(local.capturedAt, QDateTime(QDate(2026, 3, 1), QTime(12, 30), Qt::LocalTime).toUTC());
    EXPECT_EQ(local.capturedAt.timeSpec(), Qt::UTC);
}

TEST(DeviceLocationTest, AcceptsTheBoundsAndRefusesWhatLiesBeyond) {
    // NaN compares false with everything, so a range check written as "below the minimum or above
    // the maximum" would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double latitude, longitude, accuracy;
        bool valid;
    };
    // The bounds themselves are valid: latitude 90 either way, longitude 180 either way, accuracy
    // from 0 to 100000.
    const Case cases[] = {
        {-90, -180, 0, true},      {90, 180, 100000, true},   {90.000001, 0, 0, false},
        {-90.000001, 0, 0, false}, {0, 180.000001, 0, false}, {0, -181, 0, false},
        {0, 0, -1, false},         {0, 0, 100000.5, false},   {0, nan, 0, false},
        {nan, 0, 0, false},        {0, 0, nan, false},        {inf, 0, 0, false},
        {0, -inf, 0, false},       {0, 0, inf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.latitude) + " " + std::to_string(c.longitude) + " " +
                     std::to_string(c.accuracy));
        if (c.valid) {
            const auto read = DeviceLocation::fromMap(location(c.latitude, c.longitude, c.accuracy));
            // Exact equality on purpose: an accepted value is neither rounded nor clamped.
            EXPECT_EQ(read.latitude, c.latitude);
            EXPECT_EQ(read.longitude, c.longitude);
            EXPECT_EQ(read.accuracyMeters, c.accuracy);
        } else {
            try {
                DeviceLocation::fromMap(location(c.latitude, c.longitude, c.accuracy));
                ADD_FAILURE() << "accepted";
            } catch (const FormatError& error) {
                EXPECT_STREQ(error.what(), "location");
            }
        }
    }
}

TEST(DeviceLocationTest, MissingOrWronglyTypedValuesFailTheRead) {
    auto without = location(1, 2, 3);
    without.erase("accuracy_m");
    EXPECT_THROW(DeviceLocation::fromMap(without), TypeError);
    EXPECT_THROW(DeviceLocation::fromMap(location("1", 2, 3)), TypeError);
    // A boolean is not taken as the number 1.
    EXPECT_THROW(DeviceLocation::fromMap(location(1, true, 3)), TypeError);
    EXPECT_THROW(DeviceLocation::fromMap(location(1, 2, nullptr)), TypeError);
    // A number is not read as a timestamp; the time has to be text.
    EXPECT_THROW(DeviceLocation::fromMap(location(1, 2, 3, 1700000000)), TypeError);
    // These are all strings, so they pass the type check and fail as times: month 13, 30 February,
    // or a clock time without a date.
    for (const char* time : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-30T10:00:00Z", "12:00"}) {
        SCOPED_TRACE(time);
        EXPECT_THROW(DeviceLocation::fromMap(location(1, 2, 3, time)), FormatError);
    }
}

}  // namespace
}  // namespace tavik
