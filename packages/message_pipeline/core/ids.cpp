#include "message_pipeline/core/ids.h"

#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/random.h"

namespace tavik::ids {

std::string newId() { return hex::encode(crypto::randomBytes(16)); }

bool isId(std::string_view text) { return hex::isLowerHex(text, 32); }

}  // namespace tavik::ids
