#pragma once

// Long markdown posts, parsed: a bubble scrolled away and back, or shown again in another chat, is made anew,
// and a long post's parse would otherwise run each time. Bounded by the text it holds; used from the
// event loop only.

#include <QString>

#include <list>
#include <optional>

#include "tavik_messenger/timeline/post_document.h"

namespace tavik {

class PostDocumentCache {
public:
    // Posts shorter than this parse in well under a millisecond and are not kept.
    static constexpr qsizetype kFrom = 8192;
    // Half a megabyte of UTF-16: the longest post a message may carry with its spans, or a dozen long articles.
    static constexpr qsizetype kHeldUnits = 4 * 65536;

    static PostDocumentCache& shared();

    // The document parsed from exactly this text with these options (unlabelled), if held.
    std::optional<PostDocument> find(const QString& text, bool autoImages, bool exportWarning);
    void put(const QString& text, bool autoImages, bool exportWarning, PostDocument document);
    void clear();
    qsizetype heldUnits() const { return held_; }

private:
    struct Entry {
        QString text;
        bool autoImages;
        bool exportWarning;
        PostDocument document;
        qsizetype units;
    };

    static qsizetype unitsOf(const QString& text, const PostDocument& document);

    std::list<Entry> entries_;  // most recently used first
    qsizetype held_ = 0;
};

}  // namespace tavik
