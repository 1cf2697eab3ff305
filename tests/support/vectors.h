#pragma once

#include <filesystem>
#include <optional>

namespace tavik::test {

// The published-vector folder: TAVIK_VECTORS_DIR when it names a folder, else tests/vectors of the sources.
std::filesystem::path vectorsDir();

// Debian's python3-cryptography-vectors data folder, when installed.
std::optional<std::filesystem::path> cryptographyVectorsDir();

}  // namespace tavik::test
