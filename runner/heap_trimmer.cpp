#include "heap_trimmer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavik::runner {
namespace {

// How often the free total is looked at, and how much it must have grown since the last trim to trim again.
constexpr int kIntervalMs = 4000;
constexpr std::size_t kGrowth = 1 << 20;

}  // namespace

HeapTrimmer::HeapTrimmer(QObject* parent) : QObject(parent) {
#if defined(__GLIBC__)
    timer_.setTimerType(Qt::VeryCoarseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &HeapTrimmer::check);
    timer_.start();
#endif
}

void HeapTrimmer::check() {
#if defined(__GLIBC__)
    // Both walk the free lists only: well under a millisecond for the heap of a large account.
    const std::size_t free = mallinfo2().fordblks;
    if (free > freeAfterTrim_ + kGrowth) {
        malloc_trim(0);
        freeAfterTrim_ = free;
    } else if (free < freeAfterTrim_) {
        freeAfterTrim_ = free;
    }
#endif
}

}  // namespace tavik::runner
