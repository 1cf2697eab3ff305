/*
 * Turns entry heights into positions through running sums that are rebuilt lazily: a changed
 * height only marks them stale, and the next query recomputes them once, however many heights
 * changed. prefix_ counts from the top of the list; subtracting its value at the center moves
 * offset 0 there.
 */
#include "tavik_messenger/timeline/timeline_geometry.h"

#include <algorithm>

namespace tavik {

void TimelineGeometry::reset(std::vector<int> heights, std::size_t center) {
    heights_ = std::move(heights);
    center_ = std::min(center, heights_.size());
    dirty_ = true;
}

void TimelineGeometry::setHeight(std::size_t index, int height) {
    if (heights_[index] == height) return;
    heights_[index] = height;
    dirty_ = true;
}

void TimelineGeometry::sum() const {
    if (!dirty_) return;
    prefix_.assign(heights_.size() + 1, 0);
    for (std::size_t i = 0; i < heights_.size(); ++i) prefix_[i + 1] = prefix_[i] + heights_[i];
    dirty_ = false;
}

std::int64_t TimelineGeometry::top(std::size_t index) const {
    sum();
    return prefix_[index] - prefix_[center_];
}

std::int64_t TimelineGeometry::olderExtent() const {
    sum();
    return prefix_[center_];
}

std::int64_t TimelineGeometry::newerExtent() const {
    sum();
    return prefix_.back() - prefix_[center_];
}

std::size_t TimelineGeometry::indexAt(std::int64_t offset) const {
    sum();
    if (heights_.empty()) return 0;
    const std::int64_t absolute = offset + prefix_[center_];
    // Heights 10, 20, 30 with center 1 give sums 0, 10, 30, 60. Offset 5 is 15 from the top; the
    // first larger sum is at index 2, so entry 1 covers it.
    const auto it = std::upper_bound(prefix_.begin(), prefix_.end(), absolute);
    if (it == prefix_.begin()) return 0;
    return std::min<std::size_t>(static_cast<std::size_t>(it - prefix_.begin()) - 1, heights_.size() - 1);
}

}  // namespace tavik
