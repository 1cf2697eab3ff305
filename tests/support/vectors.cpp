/*
 * Picks test-vector folders by what is on disk: a TAVIK_VECTORS_DIR that is empty or names no
 * folder falls through to the source tree, whose path is returned without a check.
 */
#include "support/vectors.h"

#include <cstdlib>

namespace tavik::test {

std::filesystem::path vectorsDir() {
    if (const char* env = std::getenv("TAVIK_VECTORS_DIR"); env != nullptr && *env != '\0') {
        if (std::filesystem::is_directory(env)) return std::filesystem::path(env);
    }
    return std::filesystem::path(TAVIK_SOURCE_DIR) / "tests" / "vectors";
}

std::optional<std::filesystem::path> cryptographyVectorsDir() {
    const std::filesystem::path dir = "/usr/lib/python3/dist-packages/cryptography_vectors";
    if (std::filesystem::is_directory(dir)) return dir;
    return std::nullopt;
}

}  // namespace tavik::test
