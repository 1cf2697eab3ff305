#pragma once

#include <boost/json/value.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace tavik {

// An immutable JSON value shared between document versions, with its compact text computed once.
// The account document is rewritten whole on every commit; unchanged parts reuse their text.
// Safe to read from several threads: the account writer makes texts on a worker while the loop reads.
class FrozenJson {
public:
    FrozenJson() : FrozenJson(boost::json::value()) {}
    explicit FrozenJson(boost::json::value value) : impl_(std::make_shared<Impl>(std::move(value))) {}

    const boost::json::value& value() const { return impl_->value; }
    const std::string& text() const;
    // The text as a part that lives as long as the value does.
    std::shared_ptr<const std::string> sharedText() const;
    // A deep copy the caller may change.
    boost::json::value copy() const { return impl_->value; }

private:
    struct Impl {
        explicit Impl(boost::json::value v) : value(std::move(v)) {}
        boost::json::value value;
        mutable std::once_flag made;
        mutable std::string text;
    };
    std::shared_ptr<const Impl> impl_;
};

}  // namespace tavik
