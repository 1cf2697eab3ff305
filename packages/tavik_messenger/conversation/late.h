#pragma once

// A field that is set exactly once after its owner was built. Setting it again, or reading it before it was
// set, is a StateError that names the field: both are programming faults that must not pass unnoticed.

#include <optional>
#include <string>
#include <utility>

#include "message_pipeline/core/errors.h"

namespace tavik {

template <class T>
class Late {
public:
    explicit Late(const char* name) : name_(name) {}
    Late(const Late&) = delete;
    Late& operator=(const Late&) = delete;

    void set(T value) {
        if (value_) throw StateError(std::string("Field already set: ") + name_);
        value_ = std::move(value);
    }
    bool isSet() const { return value_.has_value(); }
    T& get() {
        if (!value_) throw StateError(std::string("Field not set: ") + name_);
        return *value_;
    }
    const T& get() const {
        if (!value_) throw StateError(std::string("Field not set: ") + name_);
        return *value_;
    }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T& operator->() { return get(); }
    const T& operator->() const { return get(); }
    const char* name() const { return name_; }

private:
    const char* name_;
    std::optional<T> value_;
};

}  // namespace tavik
