#pragma once

#include <filesystem>
#include <optional>

namespace tavik::test {

// The shared published-vector folder beside the project, when it exists (a user's clone has none).
std::optional<std::filesystem::path> sharedVectorsDir();

// Debian's python3-cryptography-vectors data folder, when installed.
std::optional<std::filesystem::path> cryptographyVectorsDir();

}  // namespace tavik::test
