#pragma once

#include <string>

namespace tavik {

// The local time zone's current offset from UTC as "UTC+hh:mm" or "UTC-hh:mm"; never fails.
std::string offsetTimezone();
// The same for an offset in seconds east of UTC, taken in whole minutes rounded towards zero.
std::string offsetTimezone(long long offsetSeconds);

}  // namespace tavik
