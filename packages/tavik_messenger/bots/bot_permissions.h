#pragma once

// The eight permissions a bot can be given, in the order every bot screen lists them, with their labels.

#include <QString>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

// The permission keys, in display order.
const std::array<const char*, 8>& botPermissionKeys();

// Each permission key with its label in the current language, in the order of botPermissionKeys(). Built
// afresh on each call, so a list made after a language change is in the new language.
std::vector<std::pair<std::string, QString>> botPermissionLabels();

}  // namespace tavik
