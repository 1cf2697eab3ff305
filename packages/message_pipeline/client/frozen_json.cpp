#include "message_pipeline/client/frozen_json.h"

#include "message_pipeline/core/json.h"

namespace tavik {

const std::string& FrozenJson::text() const {
    const Impl* impl = impl_.get();
    std::call_once(impl->made, [impl] { impl->text = json::compact(impl->value); });
    return impl->text;
}

std::shared_ptr<const std::string> FrozenJson::sharedText() const {
    return std::shared_ptr<const std::string>(impl_, &text());
}

}  // namespace tavik
