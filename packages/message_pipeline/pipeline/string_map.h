#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik {

// A String-to-String map that keeps insertion order, so that JSON written from it is the JSON it was read
// from. Small by design (transform metadata holds a handful of entries), hence a vector.
class StringMap {
public:
    using Entry = std::pair<std::string, std::string>;

    StringMap() = default;
    StringMap(std::initializer_list<Entry> entries) {
        for (const auto& [k, v] : entries) set(k, v);
    }

    // Replaces the value of an existing key in place, else appends.
    void set(std::string key, std::string value) {
        for (auto& e : entries_) {
            if (e.first == key) {
                e.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    const std::string* find(std::string_view key) const {
        for (const auto& e : entries_) {
            if (e.first == key) return &e.second;
        }
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const StringMap&) const = default;

private:
    std::vector<Entry> entries_;
};

}  // namespace tavik
