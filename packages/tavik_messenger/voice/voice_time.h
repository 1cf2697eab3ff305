#pragma once

#include <QString>

#include <cstdint>

namespace tavik {

// Minutes and seconds of a duration: "0:00", "1:05", "12:34", "60:00" (minutes are not capped).
QString voiceTime(std::int64_t ms);

}  // namespace tavik
