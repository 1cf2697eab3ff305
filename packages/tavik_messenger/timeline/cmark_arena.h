#pragma once

// Memory for one markdown parse. The parser makes a node for every run of text and frees each one again:
// for text built to be slow (tens of thousands of runs) the allocator, and the pages it faults in one at a
// time, cost more than the parse itself. Here allocating is a pointer bump in chunks that are mapped and
// faulted in at once, freeing does nothing, and everything goes when the arena does.
//
// cmark's allocator takes no context, so the arena serves the thread that made it, from construction to
// destruction; nodes made from it must be gone by then.

#include <cmark-gfm.h>

#include <cstddef>
#include <vector>

namespace tavik {

class CmarkArena {
public:
    CmarkArena();
    ~CmarkArena();
    CmarkArena(const CmarkArena&) = delete;
    CmarkArena& operator=(const CmarkArena&) = delete;

    // The allocator to give cmark_parser_new_with_mem.
    static cmark_mem* allocator();
    // Bytes mapped so far.
    std::size_t mapped() const { return mapped_; }

private:
    struct Chunk {
        char* base;
        std::size_t size;
    };

    void* allocate(std::size_t size);
    void* reallocate(void* block, std::size_t size);
    void grow(std::size_t atLeast);

    static void* callocHook(std::size_t count, std::size_t size);
    static void* reallocHook(void* block, std::size_t size);
    static void freeHook(void* block);

    std::vector<Chunk> chunks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    void* last_ = nullptr;
    std::size_t mapped_ = 0;
    CmarkArena* previous_;
};

}  // namespace tavik
