// The desktop settings file on untrusted text: any content reads as a setting without failing, and only an
// object whose "notifications" is the literal false switches notices off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavik_desktop/desktop_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavik;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool on = desktop_files::notificationsSettingOf(text);
    if (!on && text.find("false") == std::string_view::npos) __builtin_trap();
    return 0;
}
