#pragma once

// Rules of the desktop build that do not depend on the host's state.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::platform_rules {

// The single gate for action links: the canonical text of a valid action link, or none.
using ActionLinkParser = std::function<std::optional<std::string>(std::string_view)>;

// Longest link text (in UTF-16 code units) that is looked at.
inline constexpr int kMaxLinkLength = 4096;
// The product's URL scheme; tavik-velmo://action/<kind>?<query> stands for https://<public link
// host>/action/...
inline constexpr const char* kUrlScheme = "tavik-velmo";

// Turns a link handed over by the operating system into the canonical text of a valid action link, or refuses
// it. The product's scheme is first rewritten to the https form on `publicLinkHost`; the parser decides the
// rest. An empty parser refuses every link.
std::optional<std::string> desktopAction(std::string_view text, const ActionLinkParser& parse,
                                         const std::string& publicLinkHost);
// The same on the build's public link host.
std::optional<std::string> desktopAction(std::string_view text, const ActionLinkParser& parse);

// A launch argument as the link text the gate reads: the fully encoded form of a valid URL, else none.
std::optional<std::string> argumentLink(std::string_view argument);

// The lower-cased text after the last "." of the name (the whole name when it has none).
std::string attachmentExtension(std::string_view name);
// Whether an attachment of this name may be opened with the default application (else only saved).
bool desktopOpenable(std::string_view name);

}  // namespace tavik::platform_rules
