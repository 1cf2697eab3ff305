// Links handed over by the desktop: a launch argument and a link passed on by a second start, through the
// product-scheme rewrite and the action-link gate. Whatever the text, what comes out is refused or is a
// canonical action link (its own canonical text), and a product-scheme link only ever reaches the gate as an
// https link on the public link host, below /action, with no user info, port or fragment.
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_desktop/platform_rules.h"
#include "tavik_messenger/actions/action_link.h"

namespace {

using namespace tavik;

constexpr const char* kHost = "links.example.org";

void checkLink(std::string_view text) {
    std::vector<std::string> handed;
    const platform_rules::ActionLinkParser gate = [&handed](std::string_view candidate) -> std::optional<std::string> {
        handed.emplace_back(candidate);
        const std::optional<ActionLink> link = ActionLink::parse(candidate);
        if (!link) return std::nullopt;
        return link->text();
    };
    const std::optional<std::string> result = platform_rules::desktopAction(text, gate, kHost);
    if (result) {
        const std::optional<ActionLink> again = ActionLink::parse(*result);
        if (!again || again->text() != *result) __builtin_trap();
    }
    if (handed.size() > 1 || (result && handed.empty())) __builtin_trap();

    const QUrl source(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (handed.empty() || source.scheme() != QLatin1String(platform_rules::kUrlScheme)) return;
    const QUrl candidate(QString::fromStdString(handed.front()), QUrl::StrictMode);
    if (!candidate.isValid() || candidate.scheme() != QStringLiteral("https") ||
        candidate.host() != QLatin1String(kHost) || candidate.port() != -1 || !candidate.userInfo().isEmpty() ||
        candidate.hasFragment() || !candidate.path().startsWith(QStringLiteral("/action")))
        __builtin_trap();
    if (result) {
        const std::optional<ActionLink> link = ActionLink::parse(*result);
        if (std::string_view(link->uri().encoded_host()) != kHost) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkLink(text);
    if (const std::optional<std::string> link = platform_rules::argumentLink(text)) {
        // What the argument step hands on is a valid URL's own fully encoded text.
        const QUrl again(QString::fromStdString(*link), QUrl::StrictMode);
        if (!again.isValid() || again.toString(QUrl::FullyEncoded).toStdString() != *link) __builtin_trap();
        checkLink(*link);
    }
    return 0;
}
