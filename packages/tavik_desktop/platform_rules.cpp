/*
 * Reduces what the operating system hands over to things the desktop may act on. Link text is
 * bounded, checked as a strict URL, rewritten to the https form if it uses the product's scheme,
 * and then left to the parser, whose answer is returned unchanged. Attachments are judged by name
 * alone: the lower-cased extension must be in a fixed list. Nothing here keeps state between
 * calls.
 */
#include "tavik_desktop/platform_rules.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <array>

#include "tavik_messenger/actions/action_link.h"

namespace tavik::platform_rules {
namespace {

constexpr std::array<std::string_view, 26> kOpenable = {
    "jpg", "jpeg", "png",  "gif", "webp", "bmp", "pdf", "mp4",  "webm", "mkv",  "mov", "avi", "mp3",
    "wav", "ogg",  "opus", "m4a", "flac", "txt", "csv", "docx", "xlsx", "pptx", "odt", "ods", "odp"};

}  // namespace

std::optional<std::string> desktopAction(std::string_view text, const ActionLinkParser& parse,
                                         const std::string& publicLinkHost) {
    const QString raw = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (raw.size() > kMaxLinkLength) return std::nullopt;
    const QUrl uri(raw, QUrl::StrictMode);
    if (!uri.isValid() || !uri.userInfo().isEmpty() || uri.hasFragment()) return std::nullopt;

    std::string candidate(text);
    if (uri.scheme() == QLatin1String(kUrlScheme)) {
        // In the product's scheme the word "action" sits where the host would be, so a port is
        // refused. It returns as the first path segment: host "action" with path "/contact"
        // becomes "/action/contact".
        if (uri.host() != QLatin1String("action") || uri.port() != -1) return std::nullopt;
        // The fully encoded forms keep escapes such as "%26" as escapes; decoded here, they would
        // split the query differently in the parser.
        candidate = "https://" + publicLinkHost + "/action" + uri.path(QUrl::FullyEncoded).toStdString();
        if (uri.hasQuery()) candidate += "?" + uri.query(QUrl::FullyEncoded).toStdString();
    }
    if (!parse) return std::nullopt;
    return parse(candidate);
}

std::optional<std::string> desktopAction(std::string_view text, const ActionLinkParser& parse) {
    return desktopAction(text, parse, action_link::publicLinkHost());
}

std::optional<std::string> argumentLink(std::string_view argument) {
    const QUrl uri(QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size())), QUrl::StrictMode);
    if (!uri.isValid()) return std::nullopt;
    return uri.toString(QUrl::FullyEncoded).toStdString();
}

std::string attachmentExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? name : name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

bool desktopOpenable(std::string_view name) {
    // "Report.PDF" gives "pdf", which is listed; "a.tar.gz" gives "gz", which is not.
    const std::string extension = attachmentExtension(name);
    return std::find(kOpenable.begin(), kOpenable.end(), extension) != kOpenable.end();
}

}  // namespace tavik::platform_rules
