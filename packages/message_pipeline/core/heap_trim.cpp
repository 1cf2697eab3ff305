/*
 * Samples the heap's free total and the process's minor page faults, lets one mutex-guarded policy
 * weigh them, and calls malloc_trim only when it agrees; without glibc, settle() does nothing.
 */
#include "message_pipeline/core/heap_trim.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tavik::heap_trim {

bool TrimPolicy::observe(std::size_t freeBytes, std::size_t faultedBytes) {
    // Adds the distance in either direction: 900 KiB falling to 700 KiB and rising back adds 400
    // KiB, though the net change is zero.
    moved_ += freeBytes > last_ ? freeBytes - last_ : last_ - freeBytes;
    last_ = freeBytes;
    const std::size_t faulted = faultedBytes > faultedAtTrim_ ? faultedBytes - faultedAtTrim_ : 0;
    if (moved_ < kMovement && faulted < kMovement) return false;
    moved_ = 0;
    faultedAtTrim_ = faultedBytes;
    return true;
}

void settle() {
#if defined(__GLIBC__)
    static std::mutex mutex;
    static TrimPolicy policy;
    const std::lock_guard lock(mutex);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto faulted = static_cast<std::size_t>(usage.ru_minflt) * static_cast<std::size_t>(getpagesize());
    // Both walk the free lists only: well under a millisecond for the heap of a large account.
    if (policy.observe(mallinfo2().fordblks, faulted)) malloc_trim(0);
#endif
}

}  // namespace tavik::heap_trim
