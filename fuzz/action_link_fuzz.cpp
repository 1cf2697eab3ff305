// Action links on untrusted text: whatever parses must write back to a canonical text that parses to the
// same link and is its own canonical text; a contact link built from arbitrary names must read them back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tavik_messenger/actions/action_link.h"

using tavik::ActionLink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto link = ActionLink::parse(text)) {
        const std::string canonical = link->text();
        const auto again = ActionLink::parse(canonical);
        if (!again || again->text() != canonical || again->kind() != link->kind() ||
            again->parameters() != link->parameters()) {
            __builtin_trap();
        }
        if (link->matchesServer("https://chat.example.org") !=
            again->matchesServer("https://chat.example.org")) {
            __builtin_trap();
        }
        (void)link->unknownPermissions();
    }

    const std::size_t split = text.find('\n');
    if (split != std::string_view::npos) {
        const std::string_view username = text.substr(0, split);
        const std::string_view name = text.substr(split + 1);
        if (const auto built = tavik::contactActionLink(username, name, "https://chat.example.org:8443")) {
            const auto link = ActionLink::parse(*built);
            if (!link || link->kind() != "contact" || link->value("username") != username ||
                link->value("name") != name || !link->matchesServer("https://chat.example.org:8443") ||
                link->matchesServer("https://chat.example.org")) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
