#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// The JSON text of a document as a list of parts, most of them shared with the document's unchanged
// values. Writing the parts one after another gives the text without building it in one fresh buffer:
// a commit of a large account then costs about what writing its bytes costs.
class DocumentText {
public:
    DocumentText() = default;
    // A text in one part.
    DocumentText(std::string text) { append(std::move(text)); }  // NOLINT: implicit on purpose
    DocumentText(const char* text) : DocumentText(std::string(text)) {}  // NOLINT

    // Shares a part that stays unchanged.
    void append(std::shared_ptr<const std::string> part);
    // Copies a small piece of text (punctuation, keys); neighbouring pieces share one part.
    void append(std::string_view piece);

    const std::vector<std::shared_ptr<const std::string>>& parts() const;
    std::size_t size() const;
    std::string joined() const;

private:
    void sealOpenPart() const;

    mutable std::vector<std::shared_ptr<const std::string>> parts_;
    mutable std::string open_;  // small pieces not yet made a part
};

}  // namespace tavik
