#pragma once

#include <QString>

#include <cstdint>

namespace tavik {

// "12.3 MB" from 1 MiB up, else "0.5 KB": one digit after the point, binary units.
QString fileSize(std::int64_t bytes);

}  // namespace tavik
