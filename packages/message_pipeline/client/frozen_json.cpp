/*
 * Holds JSON values behind shared pointers in two forms: ordinary ones, which make their text once
 * and keep it, and packed ones, which are serialised at each request. The text functions all ask
 * keptText first and treat null as the sign of a packed value.
 */
#include "message_pipeline/client/frozen_json.h"

#include <boost/json/serializer.hpp>

#include "message_pipeline/client/packed_json.h"
#include "message_pipeline/core/json.h"

namespace tavik {

FrozenJson FrozenJson::packed(const boost::json::value& value) {
    FrozenJson frozen;
    frozen.impl_ = std::make_shared<const Impl>(packed_json::pack(value), false);
    return frozen;
}

std::vector<FrozenJson> FrozenJson::packedAll(std::span<const boost::json::value* const> values,
                                              const std::function<void(std::size_t)>& packedOne) {
    std::vector<boost::json::value> packed = packed_json::packAll(values, packedOne);
    std::vector<FrozenJson> out;
    out.reserve(packed.size());
    for (auto& value : packed) out.push_back(FrozenJson(std::make_shared<const Impl>(std::move(value), false)));
    return out;
}

const std::string* FrozenJson::keptText() const {
    if (!impl_->keepsText) return nullptr;
    // The cast relies on keepsText being true only in a TextImpl; a plain Impl must be created
    // with false.
    const auto* impl = static_cast<const TextImpl*>(impl_.get());
    // Several threads may ask at once: one makes the text while the others wait for it.
    std::call_once(impl->made, [impl] { impl->text = json::compact(impl->value); });
    return &impl->text;
}

std::string FrozenJson::text() const {
    if (const std::string* kept = keptText()) return *kept;
    return json::compact(impl_->value);
}

void FrozenJson::appendText(std::string& out) const {
    if (const std::string* kept = keptText()) {
        out += *kept;
        return;
    }
    // The same text as json::compact, written straight into `out`.
    boost::json::serializer serializer;
    serializer.reset(&impl_->value);
    while (!serializer.done()) {
        const std::size_t had = out.size();
        out.resize(had + 4096);
        const auto written = serializer.read(out.data() + had, 4096);
        // read may fill less than the 4096 bytes offered, so the surplus is cut off before the
        // next round.
        out.resize(had + written.size());
    }
}

std::shared_ptr<const std::string> FrozenJson::sharedText() const {
    const std::string* kept = keptText();
    // Shares ownership of the whole value while pointing at its text, so the text can't go before
    // its last user.
    return kept != nullptr ? std::shared_ptr<const std::string>(impl_, kept) : nullptr;
}

}  // namespace tavik
