#pragma once

#include "message_pipeline/core/bytes.h"
#include "message_pipeline/pipeline/string_map.h"

namespace tavik {

// The result of one transform's encodeFor.
struct TransformOutput {
    Bytes bytes;
    StringMap metadata;
};

}  // namespace tavik
