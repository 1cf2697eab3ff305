#pragma once

// Vertical positions of the timeline's entries from their heights, measured or estimated. Offset 0 is the top
// of the center entry; older entries lie at negative offsets. No widgets here.

#include <cstdint>
#include <vector>

namespace tavik {

class TimelineGeometry {
public:
    // `heights` in list order; `center` is the index of the center entry (== size for an empty list).
    void reset(std::vector<int> heights, std::size_t center);
    void setHeight(std::size_t index, int height);

    std::size_t size() const { return heights_.size(); }
    std::size_t center() const { return center_; }
    int height(std::size_t index) const { return heights_[index]; }
    // Top of entry `index` (index == size(): the end of the list).
    std::int64_t top(std::size_t index) const;
    // Extent above the center and of the list from the center down.
    std::int64_t olderExtent() const;
    std::int64_t newerExtent() const;
    // The entry that covers `offset`, clamped to the list; size() for an empty list.
    std::size_t indexAt(std::int64_t offset) const;

private:
    void sum() const;

    std::vector<int> heights_;
    std::size_t center_ = 0;
    mutable std::vector<std::int64_t> prefix_;
    mutable bool dirty_ = true;
};

}  // namespace tavik
