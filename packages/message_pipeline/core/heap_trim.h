#pragma once

// Hands freed heap memory back to the system after the heap has been busy. glibc only gives back the top of
// its heaps by itself: pages freed between live blocks (a synchronisation's pages, replaced document
// versions, a poll cycle's working copies, closed screens) otherwise stay resident for the life of the
// program.

#include <cstddef>

namespace tavik::heap_trim {

// Decides when to trim from two figures looked at now and then: the heap's free total and the pages the
// program has faulted in. Freeing that follows reuse of freed space (a poll cycle's working copies, a
// screen opened into the holes of the last one, then closed) can leave the free total where it was, yet
// the pages it passed through are resident again; so every movement of the free total counts, not only its
// growth, and so do pages faulted in since the last trim.
class TrimPolicy {
public:
    static constexpr std::size_t kMovement = 256 * 1024;

    // The free total and the bytes of pages faulted in so far (a running count); true when enough has
    // moved or been faulted in since the last trim to trim again.
    bool observe(std::size_t freeBytes, std::size_t faultedBytes);

private:
    std::size_t last_ = 0;
    std::size_t moved_ = 0;
    std::size_t faultedAtTrim_ = 0;
};

// Looks at the heap and trims it when the program-wide policy says so. Called after a burst of work (a poll
// cycle, a replaced document) and by a slow timer; any thread. Well under a millisecond when nothing moved.
void settle();

}  // namespace tavik::heap_trim
