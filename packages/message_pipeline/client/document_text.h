#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

namespace tavik {

// The JSON text of a document as a list of parts: punctuation and keys, shared texts, and the document's
// own values. Values that keep their text share it; packed values (the messages) are serialised while the
// text is written out, a chunk of bounded size at a time, so that a commit holds no second copy of them.
//
// Values are added unserialised, so a writer can make the text on a worker thread; the values it shares are
// immutable. One DocumentText is used by one thread at a time.
class DocumentText {
public:
    // Text goes to the sink in pieces of about this size (a part larger than it goes in one piece).
    static constexpr std::size_t kChunk = 256 * 1024;

    DocumentText() = default;
    // A text in one part.
    DocumentText(std::string text) { append(std::move(text)); }          // NOLINT: implicit on purpose
    DocumentText(const char* text) : DocumentText(std::string(text)) {}  // NOLINT

    // Shares a part that stays unchanged.
    void append(std::shared_ptr<const std::string> part);
    // Shares a value; its text is made, or its kept text read, when the document is written.
    void append(FrozenJson value);
    // Copies a small piece of text (punctuation, keys); neighbouring pieces share one part.
    void append(std::string_view piece);

    // Hands the text to `sink` in order, in pieces; whatever the sink throws ends the writing.
    void writeTo(const std::function<void(std::string_view)>& sink) const;
    std::string joined() const;

private:
    using Item = std::variant<std::shared_ptr<const std::string>, FrozenJson>;

    void sealOpenPart() const;

    mutable std::vector<Item> items_;
    mutable std::string open_;  // small pieces not yet made a part
};

}  // namespace tavik
