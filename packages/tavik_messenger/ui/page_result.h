#pragma once

// What a page, dialog or sheet hands back when it closes. Empty means it was dismissed (system back, Esc, a
// click on the backdrop) rather than answered.

#include <any>
#include <optional>

namespace tavik::ui {

using PageResult = std::any;

// The result as T, or none when it is empty or holds another type.
template <typename T>
std::optional<T> resultAs(const PageResult& result) {
    if (const T* value = std::any_cast<T>(&result)) return *value;
    return std::nullopt;
}

}  // namespace tavik::ui
