#include "message_pipeline/client/document_text.h"

namespace tavik {

void DocumentText::sealOpenPart() const {
    if (!open_.empty()) {
        parts_.push_back(std::make_shared<const std::string>(std::move(open_)));
        open_.clear();
    }
}

void DocumentText::append(std::shared_ptr<const std::string> part) {
    if (!part || part->empty()) return;
    sealOpenPart();
    parts_.push_back(std::move(part));
}

void DocumentText::append(std::string_view piece) { open_.append(piece); }

const std::vector<std::shared_ptr<const std::string>>& DocumentText::parts() const {
    sealOpenPart();
    return parts_;
}

std::size_t DocumentText::size() const {
    std::size_t total = open_.size();
    for (const auto& p : parts_) total += p->size();
    return total;
}

std::string DocumentText::joined() const {
    std::string out;
    out.reserve(size());
    for (const auto& p : parts()) out += *p;
    return out;
}

}  // namespace tavik
