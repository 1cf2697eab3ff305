/*
 * Holds parsed posts in one list ordered by last use, next to a running total of the UTF-16 units
 * they take. A hit moves its entry to the front, and storing drops entries from the back until the
 * new one fits, so the total stays within kHeldUnits.
 */
#include "tavik_messenger/timeline/post_document_cache.h"

namespace tavik {

PostDocumentCache& PostDocumentCache::shared() {
    static PostDocumentCache cache;
    return cache;
}

qsizetype PostDocumentCache::unitsOf(const QString& text, const PostDocument& document) {
    qsizetype units = text.size() + document.plainText.size();
    for (const PostSpan& span : document.spans)
        units += span.text.size() + span.target.size() + span.alt.size() + span.thumbnail.size();
    return units;
}

std::optional<PostDocument> PostDocumentCache::find(const QString& text, bool autoImages, bool exportWarning) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->autoImages != autoImages || it->exportWarning != exportWarning || it->text != text) continue;
        // Splicing relinks the node without copying it; the caller gets its own copy of the
        // document.
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().document;
    }
    return std::nullopt;
}

void PostDocumentCache::put(const QString& text, bool autoImages, bool exportWarning, PostDocument document) {
    if (text.size() < kFrom) return;
    const qsizetype units = unitsOf(text, document);
    if (units > kHeldUnits) return;
    // An equal entry goes first, so its units don't push others out.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->autoImages == autoImages && it->exportWarning == exportWarning && it->text == text) {
            held_ -= it->units;
            entries_.erase(it);
            break;
        }
    }
    // With 200000 units held and 100000 coming, dropping a last entry of 50000 leaves 250000,
    // within 262144.
    while (!entries_.empty() && held_ + units > kHeldUnits) {
        held_ -= entries_.back().units;
        entries_.pop_back();
    }
    entries_.push_front({text, autoImages, exportWarning, std::move(document), units});
    held_ += units;
}

void PostDocumentCache::clear() {
    entries_.clear();
    held_ = 0;
}

}  // namespace tavik
