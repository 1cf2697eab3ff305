#pragma once

// A markdown post as the bubble shows it: cmark-gfm's node tree walked into styled text runs and embedded
// pieces (link buttons, images, videos), plus the copyable plain text. The document is data only: nothing is
// fetched or opened while it is made, and the view decides what a press does.
//
// The work is bounded whatever the text: at most 65,536 UTF-16 units are parsed, at most 2000 nodes render,
// nothing deeper than 32 levels below the top renders, at most 8 images per post.

#include <QString>

#include <cstdint>
#include <vector>

namespace tavik {

struct PostStyle {
    enum class Decoration { None, Underline, LineThrough };
    bool bold = false;
    bool italic = false;
    Decoration decoration = Decoration::None;
    bool monospace = false;

    bool operator==(const PostStyle&) const = default;
};

struct PostSpan {
    enum class Kind {
        Text,    // a styled run of `text`
        Link,    // an external web link: label `text`, address `target`
        Jump,    // a reply anchor: label `text`, `sequence`
        Action,  // an action link: label `text`, the link's canonical text `target`
        Image,   // a remote image: `target` the source, `alt`
        Video,   // a remote video: `target` the address, `alt`, `thumbnail` (may be empty)
    };
    Kind kind = Kind::Text;
    QString text;
    PostStyle style;
    QString target;
    QString alt;
    QString thumbnail;
    std::int64_t sequence = 0;
    bool autoLoad = false;
    bool exportWarning = false;
};

class PostDocument {
public:
    static constexpr int kMaxUnits = 65536;
    static constexpr int kMaxNodes = 2000;
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxImages = 8;

    // Never fails, whatever the text.
    static PostDocument parse(const QString& text, bool autoImages, bool exportWarning);
    // The same, except that action links written without text keep an empty label: it reads nothing of the
    // program's state (the language), so it may run on a worker. labelActions() names them after.
    static PostDocument parseUnlabelled(const QString& text, bool autoImages, bool exportWarning);
    // Names the action links that have no text of their own, in the current language.
    void labelActions();

    std::vector<PostSpan> spans;
    // The rendered text with white space at both ends removed.
    QString plainText;
};

}  // namespace tavik
