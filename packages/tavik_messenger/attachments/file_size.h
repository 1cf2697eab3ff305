#pragma once

#include <QString>

#include <cstdint>

namespace tavik {

// "512 B" below 1 KiB, "0.5 KB" below 1 MiB, "12.3 MB" from there: whole bytes, else one digit after the
// point in binary units, and never "1024.0 KB".
QString fileSize(std::int64_t bytes);

}  // namespace tavik
