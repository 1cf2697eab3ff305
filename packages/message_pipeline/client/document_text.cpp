/*
 * Gathers the text of a document as an ordered list of parts and serialises it only on output.
 * Small pieces collect in open_, which is sealed into a part before anything else is added, so the
 * order of the calls is the order of the text. writeTo joins small parts in a buffer and passes
 * large ones on directly.
 */
#include "message_pipeline/client/document_text.h"

namespace tavik {

void DocumentText::sealOpenPart() const {
    if (!open_.empty()) {
        items_.emplace_back(std::make_shared<const std::string>(std::move(open_)));
        // A moved-from string has no specified content, so it is emptied before it is used again.
        open_.clear();
    }
}

void DocumentText::append(std::shared_ptr<const std::string> part) {
    if (!part || part->empty()) return;
    sealOpenPart();
    items_.emplace_back(std::move(part));
}

void DocumentText::append(FrozenJson value) {
    sealOpenPart();
    items_.emplace_back(std::move(value));
}

void DocumentText::append(std::string_view piece) {
    open_.append(piece);
}

void DocumentText::writeTo(const std::function<void(std::string_view)>& sink) const {
    sealOpenPart();
    std::string buffer;
    buffer.reserve(kChunk + kChunk / 4);
    const auto flush = [&] {
        if (buffer.empty()) return;
        // The view is valid only during the call, as the buffer is cleared and reused afterwards.
        sink(buffer);
        buffer.clear();
    };
    for (const Item& item : items_) {
        if (const auto* part = std::get_if<std::shared_ptr<const std::string>>(&item)) {
            if ((*part)->size() >= kChunk) {
                // What is buffered precedes this part, so it must go out first.
                flush();
                sink(**part);
            } else {
                buffer += **part;
            }
        } else {
            const FrozenJson& value = std::get<FrozenJson>(item);
            const std::shared_ptr<const std::string> kept = value.sharedText();
            if (kept && kept->size() >= kChunk) {
                // A large kept text (a module state) goes out as it is, without a copy.
                flush();
                sink(*kept);
            } else if (kept) {
                buffer += *kept;
            } else {
                value.appendText(buffer);
            }
        }
        if (buffer.size() >= kChunk) flush();
    }
    flush();
}

std::string DocumentText::joined() const {
    std::string out;
    writeTo([&out](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace tavik
