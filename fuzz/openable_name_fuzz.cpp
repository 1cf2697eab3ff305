// A peer's file name through the rule that decides whether the attachment may be opened with the default
// application. A name that passes names no executable or active type, keeps its verdict in any letter case,
// and gives an extension that the export accepts and that judges the exported file the same way.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "tavik_desktop/platform_rules.h"

namespace {

using namespace tavik;

// Types a desktop runs, or opens in a program that runs what they hold.
constexpr std::array<std::string_view, 40> kExecutable = {
    "exe", "com",  "bat",      "cmd",     "msi", "scr",  "pif", "cpl",     "lnk", "vbs",
    "js",  "jse",  "wsf",      "ps1",     "sh",  "bash", "zsh", "csh",     "run", "bin",
    "elf", "so",   "appimage", "desktop", "deb", "rpm",  "jar", "py",      "pl",  "rb",
    "php", "html", "htm",      "xhtml",   "svg", "hta",  "app", "command", "dmg", "pkg"};

std::string withCase(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name = fuzz::inputText(data, size);
    const bool openable = platform_rules::desktopOpenable(name);
    if (platform_rules::desktopOpenable(withCase(name, true)) != openable) __builtin_trap();
    if (platform_rules::desktopOpenable(withCase(name, false)) != openable) __builtin_trap();
    if (!openable) return 0;

    const std::string extension = platform_rules::attachmentExtension(name);
    // The export writes "attachment.<extension>": letters and digits only, and nothing a desktop runs.
    if (extension.empty() || !std::all_of(extension.begin(), extension.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
        __builtin_trap();
    }
    if (std::find(kExecutable.begin(), kExecutable.end(), extension) != kExecutable.end()) __builtin_trap();
    // The extension is what the name ends with, so no byte after it (a NUL, a space) changes the type.
    if (withCase(name.substr(name.size() - extension.size()), false) != extension) __builtin_trap();
    if (!platform_rules::desktopOpenable("attachment." + extension)) __builtin_trap();
    return 0;
}
