#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

namespace tavik {

// The JSON text of a document as a list of parts, most of them shared with the document's unchanged
// values. Writing the parts one after another gives the text without building it in one fresh buffer:
// a commit of a large account then costs about what writing its bytes costs.
//
// Values are added unserialised and get their text when the parts are first read, so a writer can build
// the text on a worker thread. One DocumentText is used by one thread at a time; the values it shares are
// immutable and make their text once, whichever thread asks first.
class DocumentText {
public:
    DocumentText() = default;
    // A text in one part.
    DocumentText(std::string text) { append(std::move(text)); }          // NOLINT: implicit on purpose
    DocumentText(const char* text) : DocumentText(std::string(text)) {}  // NOLINT

    // Shares a part that stays unchanged.
    void append(std::shared_ptr<const std::string> part);
    // Shares a value; its text is made (or reused) when the parts are read.
    void append(FrozenJson value);
    // Copies a small piece of text (punctuation, keys); neighbouring pieces share one part.
    void append(std::string_view piece);

    // Serialises the values not serialised before: on a large new document, the costly step.
    const std::vector<std::shared_ptr<const std::string>>& parts() const;
    std::size_t size() const;
    std::string joined() const;

private:
    using Item = std::variant<std::shared_ptr<const std::string>, FrozenJson>;

    void sealOpenPart() const;

    mutable std::vector<Item> items_;
    mutable std::vector<std::shared_ptr<const std::string>> parts_;  // the texts of items_ read so far
    mutable std::string open_;                                       // small pieces not yet made a part
};

}  // namespace tavik
