// Addresses a post names (links, images, videos, reply anchors) and the share link of a community record,
// as a peer or server writes them: whatever passes a check must satisfy it again when read back from the
// text it is kept and opened as, the stricter checks imply the looser ones, and a reply anchor is exactly the
// prefix and the digits of its sequence.
#include <QString>

#include <boost/url/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/timeline/reply_quote.h"

namespace {

using namespace tavik;
namespace urls = boost::urls;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

void checkAddresses(std::string_view text) {
    const auto web = webAddress(text);
    const auto link = externalPostLink(text);
    const auto image = externalImageUri(text);
    const auto video = externalVideoUri(text);

    if (link && !web) __builtin_trap();
    if (image && !web) __builtin_trap();
    if (video && !image) __builtin_trap();
    if (web) {
        if (web->scheme_id() != urls::scheme::https && web->scheme_id() != urls::scheme::http) __builtin_trap();
        if (web->encoded_host().empty()) __builtin_trap();
        if (web->has_userinfo() && !web->encoded_userinfo().empty()) __builtin_trap();
        // The address as kept is read the same way again.
        const std::string kept(web->buffer());
        if (!webAddress(kept)) __builtin_trap();
    }
    if (link) {
        for (const char c : text) {
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) __builtin_trap();
        }
    }
    if (image) {
        if (image->scheme_id() != urls::scheme::https || image->has_fragment()) __builtin_trap();
        if (image->host_type() != urls::host_type::name) __builtin_trap();
        if (image->has_port() && !image->port().empty() && image->port() != "443") __builtin_trap();
        const std::string host = lower(std::string_view(image->encoded_host()));
        if (host.find('.') == std::string::npos || host.ends_with(".localhost") || host.ends_with(".local"))
            __builtin_trap();
        if (!externalImageUri(std::string(image->buffer()))) __builtin_trap();
    }
    // The path as it will be requested (escapes undone) names an MP4 file.
    if (video && !lower(std::string(video->path())).ends_with(".mp4")) __builtin_trap();
}

void checkAnchor(std::string_view text) {
    const auto sequence = reply_quote::quotedSequence(text);
    if (!sequence) return;
    if (*sequence < 1 || *sequence > 999'999'999'999'999) __builtin_trap();
    if ("#tavik-message-" + std::to_string(*sequence) != text) __builtin_trap();
}

void checkShareLink(std::string_view text) {
    // First line: the API base; the rest: a community record.
    const std::size_t cut = text.find('\n');
    if (cut == std::string_view::npos) return;
    boost::json::value record;
    try {
        record = json::parse(text.substr(cut + 1));
    } catch (const Error&) {
        return;
    }
    const auto shared = communityShareLink(record, text.substr(0, cut));
    if (!shared) return;
    // A link the app hands out must itself be an address that a post may carry.
    if (!externalPostLink(*shared)) __builtin_trap();
    if (!record.is_object() || json::textOf(record.get_object(), "visibility") != "public") __builtin_trap();
    if (shared->find(std::string(json::textOf(record.get_object(), "id"))) == std::string::npos)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkAddresses(text);
    checkAnchor(text);
    checkShareLink(text);
    return 0;
}
