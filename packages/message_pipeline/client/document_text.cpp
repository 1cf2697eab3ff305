#include "message_pipeline/client/document_text.h"

namespace tavik {

void DocumentText::sealOpenPart() const {
    if (!open_.empty()) {
        items_.emplace_back(std::make_shared<const std::string>(std::move(open_)));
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

const std::vector<std::shared_ptr<const std::string>>& DocumentText::parts() const {
    sealOpenPart();
    parts_.reserve(items_.size());
    for (std::size_t i = parts_.size(); i < items_.size(); ++i) {
        if (const auto* text = std::get_if<std::shared_ptr<const std::string>>(&items_[i])) {
            parts_.push_back(*text);
        } else {
            parts_.push_back(std::get<FrozenJson>(items_[i]).sharedText());
        }
    }
    return parts_;
}

std::size_t DocumentText::size() const {
    std::size_t total = 0;
    for (const auto& p : parts()) total += p->size();
    return total;
}

std::string DocumentText::joined() const {
    std::string out;
    out.reserve(size());
    for (const auto& p : parts()) out += *p;
    return out;
}

}  // namespace tavik
