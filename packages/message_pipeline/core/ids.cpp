/*
 * Makes random ids and checks the shape of ids and names; 16 bytes encode to 32 hex characters, so
 * newId() results pass isId().
 */
#include "message_pipeline/core/ids.h"

#include "message_pipeline/core/hex.h"
#include "message_pipeline/crypto/random.h"

namespace tavik::ids {

std::string newId() {
    return hex::encode(crypto::randomBytes(16));
}

bool isId(std::string_view text) {
    return hex::isLowerHex(text, 32);
}

bool isSimpleName(std::string_view text) {
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // The empty check must come first: text[0] and substr(1) rely on it.
    if (text.empty() || text.size() > 128 || !alnum(text[0])) return false;
    for (char c : text.substr(1)) {
        if (!alnum(c) && c != '_' && c != '.' && c != ':' && c != '-') return false;
    }
    return true;
}

}  // namespace tavik::ids
