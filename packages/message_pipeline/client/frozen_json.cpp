#include "message_pipeline/client/frozen_json.h"

#include "message_pipeline/core/json.h"

namespace tavik {

const std::string& FrozenJson::text() const {
    if (!impl_->text) impl_->text = json::compact(impl_->value);
    return *impl_->text;
}

std::shared_ptr<const std::string> FrozenJson::sharedText() const {
    return std::shared_ptr<const std::string>(impl_, &text());
}

}  // namespace tavik
