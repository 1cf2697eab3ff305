#include "heap_trimmer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavik::runner {
namespace {

constexpr int kIntervalMs = 4000;

}  // namespace

bool TrimPolicy::observe(std::size_t freeBytes) {
    moved_ += freeBytes > last_ ? freeBytes - last_ : last_ - freeBytes;
    last_ = freeBytes;
    if (moved_ < kMovement) return false;
    moved_ = 0;
    return true;
}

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
    if (policy_.observe(mallinfo2().fordblks)) malloc_trim(0);
#endif
}

}  // namespace tavik::runner
