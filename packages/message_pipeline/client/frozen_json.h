#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tavik {

// An immutable JSON value shared between document versions. The account document is rewritten whole on
// every commit; unchanged parts are shared, not copied, and a part keeps its compact text once made (a
// large module state is then written without serialising it again). Packed values (the many messages)
// keep no text: theirs would cost as much memory again as the file, and is made while writing instead.
// Safe to read from several threads: the account writer makes texts on a worker while the loop reads.
class FrozenJson {
public:
    FrozenJson() : FrozenJson(boost::json::value()) {}
    explicit FrozenJson(boost::json::value value) : impl_(std::make_shared<const TextImpl>(std::move(value))) {}
    // A copy of `value` packed into one block of memory (packed_json.h), keeping no text: for the many
    // small values kept long, the messages. Costs two copies, so it is made where the work runs on a worker.
    static FrozenJson packed(const boost::json::value& value);
    // Packed copies of many values at once, neighbours sharing blocks of memory (packed_json::packAll, whose
    // `packedOne` this passes on).
    static std::vector<FrozenJson> packedAll(std::span<const boost::json::value* const> values,
                                             const std::function<void(std::size_t)>& packedOne = {});

    const boost::json::value& value() const { return impl_->value; }
    // The compact text.
    std::string text() const;
    // Appends the compact text to `out`.
    void appendText(std::string& out) const;
    // The kept text as a part that lives as long as the value does; null for a packed value.
    std::shared_ptr<const std::string> sharedText() const;
    // A deep copy the caller may change, on the ordinary heap.
    boost::json::value copy() const { return boost::json::value(impl_->value, boost::json::storage_ptr()); }

private:
    // A packed value keeps no text, and holds no room for one either: there are many.
    struct Impl {
        explicit Impl(boost::json::value v, bool keep) : value(std::move(v)), keepsText(keep) {}
        boost::json::value value;
        bool keepsText;
    };
    struct TextImpl : Impl {
        explicit TextImpl(boost::json::value v) : Impl(std::move(v), true) {}
        mutable std::once_flag made;
        mutable std::string text;
    };
    explicit FrozenJson(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const std::string* keptText() const;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace tavik
