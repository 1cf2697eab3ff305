/*
 * Decides whether a message can be shown as text and builds the notice from it.
 * notificationPreview sets the ids first, then adds text if canPreview accepts the content and the
 * decoded body still has something left after cleanText. A body that cannot be read costs the
 * notice its text, while a failure on the ids reaches the caller.
 */
#include "tavik_messenger/notifications/preview.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <cctype>
#include <string>

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"

namespace tavik::preview {
namespace {

namespace bj = boost::json;

// The characters that collapse into one space. Deliberately not utf8::isWhitespace: U+0085 is not among
// them and is removed as a control character instead.
bool collapses(char32_t c) {
    // U+FEFF is also in the list of removed characters, but collapsing runs first, so it ends up
    // as a space.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

// Control, soft-hyphen, bidi marks and overrides, zero-width and invisible operators.
bool removed(char32_t c) {
    // Tabs and line breaks have become spaces before this is applied, so the first range catches
    // the control characters that remain, such as U+0001.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

std::string asciiLower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

using json::isTrue;

}  // namespace

bool canPreview(const bj::object& message) {
    const auto* contentValue = message.if_contains("content");
    if (!contentValue || !contentValue->is_object()) return false;
    const auto& content = contentValue->get_object();

    const auto* version = content.if_contains("version");
    if (!version || !json::isInteger(*version) || version->to_number<std::int64_t>() != 1) return false;
    const auto* transforms = content.if_contains("transforms");
    // The list has to be present and empty; a missing one is refused just like one with entries.
    if (!transforms || !transforms->is_array() || !transforms->get_array().empty()) return false;

    std::string contentType;
    if (const auto* type = content.if_contains("content_type")) {
        contentType = json::asString(*type, "content_type");
    }
    // Parameters are cut off before comparing: "Text/Plain; charset=utf-8" becomes "Text/Plain"
    // and then "text/plain". Without a content type the string stays empty and matches neither
    // type.
    const auto semicolon = contentType.find(';');
    if (semicolon != std::string::npos) contentType.resize(semicolon);
    const std::string essence = asciiLower(utf8::trim(contentType));
    return essence == "text/plain" || essence == "text/markdown";
}

std::string cleanText(std::string_view utf8Text) {
    const std::u32string decoded = utf8::decode(utf8Text);

    std::u32string collapsed;
    collapsed.reserve(decoded.size());
    // Tells whether the previous character already gave a space, so "a", tab, line break, "b"
    // becomes "a b".
    bool inRun = false;
    for (const char32_t c : decoded) {
        if (collapses(c)) {
            if (!inRun) collapsed.push_back(U' ');
            inRun = true;
        } else {
            collapsed.push_back(c);
            inRun = false;
        }
    }

    std::u32string kept;
    kept.reserve(collapsed.size());
    std::copy_if(collapsed.begin(), collapsed.end(), std::back_inserter(kept),
                 [](char32_t c) { return !removed(c); });

    // Trimming comes after the removal, because a removed character may have hidden a space at the
    // edge: U+200B, space, "a" is cut down to "a".
    const auto first = kept.find_first_not_of(U' ');
    if (first == std::u32string::npos) return {};
    const auto last = kept.find_last_not_of(U' ');
    std::u32string trimmed = kept.substr(first, last - first + 1);

    // The limit counts code points, not bytes, so no character's encoding is split. The ellipsis
    // comes on top: cut text is one code point longer than the limit.
    if (trimmed.size() > kMaxPreviewCodePoints) {
        trimmed.resize(kMaxPreviewCodePoints);
        trimmed.push_back(U'\u2026');
    }
    return utf8::encode(trimmed);
}

NotificationPreview notificationPreview(const bj::object& message) {
    NotificationPreview result;
    result.set("event_id", json::requireString(message, "id"));
    result.set("sender_id", json::requireString(message, "sender_id"));

    if (isTrue(message, "metadata_only") || !canPreview(message)) return result;

    try {
        // canPreview has already found content to be an object, so these two accesses hold; the
        // body itself is still unchecked.
        const auto& content = message.at("content").get_object();
        const std::string body = json::requireString(content, "body");
        const Bytes bytes = base64::decode(body);
        const std::string text = cleanText(toString(bytes));
        // Text that cleans down to nothing sets neither field, so the notice looks the same as one
        // without a preview.
        if (!text.empty()) {
            result.set("preview", text);
            result.set("preview_kind", "plain");
        }
    } catch (const std::exception&) {
        // An unreadable body still gets its notice, only without text.
    }
    return result;
}

}  // namespace tavik::preview
