// A markdown post from a peer, laid out as the bubble shows it. Whatever the text: the layout is the same
// every time, stays within its bounds (images), and every embedded piece carries what its checks let
// through: links open only external addresses, videos only accepted video addresses, action links parse,
// reply anchors name a sequence; the flags given reach the pieces they govern.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/timeline/post_document.h"
#include "tavik_messenger/timeline/post_links.h"

namespace {

using namespace tavik;

bool same(const PostDocument& a, const PostDocument& b) {
    if (a.plainText != b.plainText || a.spans.size() != b.spans.size()) return false;
    for (std::size_t i = 0; i < a.spans.size(); ++i) {
        const PostSpan& x = a.spans[i];
        const PostSpan& y = b.spans[i];
        if (x.kind != y.kind || x.text != y.text || !(x.style == y.style) || x.target != y.target ||
            x.alt != y.alt || x.thumbnail != y.thumbnail || x.sequence != y.sequence)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: the chat's settings; the rest: the post.
    const bool autoImages = (data[0] & 1) != 0;
    const bool exportWarning = (data[0] & 2) != 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const PostDocument document = PostDocument::parse(text, autoImages, exportWarning);
    int images = 0;
    for (const PostSpan& span : document.spans) {
        const std::string target = span.target.toStdString();
        switch (span.kind) {
            case PostSpan::Kind::Text:
                if (span.text.isEmpty()) __builtin_trap();
                break;
            case PostSpan::Kind::Link:
                if (!externalPostLink(target)) __builtin_trap();
                break;
            case PostSpan::Kind::Jump:
                if (span.sequence < 1) __builtin_trap();
                break;
            case PostSpan::Kind::Action:
                if (!ActionLink::parse(target)) __builtin_trap();
                break;
            case PostSpan::Kind::Image:
                ++images;
                if (span.autoLoad != autoImages) __builtin_trap();
                break;
            case PostSpan::Kind::Video:
                if (!externalVideoUri(target)) __builtin_trap();
                if (span.exportWarning != exportWarning) __builtin_trap();
                break;
        }
    }
    if (images > PostDocument::kMaxImages) __builtin_trap();
    if (document.plainText != document.plainText.trimmed()) __builtin_trap();

    // The same text lays out the same way; text past the cut changes nothing.
    if (!same(document, PostDocument::parse(text, autoImages, exportWarning))) __builtin_trap();
    if (text.size() >= PostDocument::kMaxUnits &&
        !same(document, PostDocument::parse(text + QStringLiteral("*x*"), autoImages, exportWarning)))
        __builtin_trap();
    return 0;
}
