#include "tavik_messenger/timeline/cmark_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tavik {

namespace {

thread_local CmarkArena* current = nullptr;

// Each block starts with its size, so that growing it knows what to copy; blocks stay 16-byte aligned.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::size_t& sizeOf(void* block) {
    return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kHeader);
}

std::size_t roundUp(std::size_t size) {
    return (size + 15) & ~std::size_t{15};
}

}  // namespace

CmarkArena::CmarkArena() : previous_(current) {
    current = this;
}

CmarkArena::~CmarkArena() {
    current = previous_;
    for (const Chunk& chunk : chunks_) munmap(chunk.base, chunk.size);
}

cmark_mem* CmarkArena::allocator() {
    static cmark_mem mem{&CmarkArena::callocHook, &CmarkArena::reallocHook, &CmarkArena::freeHook};
    return &mem;
}

void CmarkArena::grow(std::size_t atLeast) {
    if (atLeast > std::numeric_limits<std::size_t>::max() - kChunk) std::abort();
    const std::size_t size = std::max(kChunk, (atLeast + kChunk - 1) & ~(kChunk - 1));
    // Faulted in by one call rather than a trap per page; fresh mappings are zero, which calloc needs.
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    // cmark has no way to report a failed allocation; its own allocator aborts too.
    if (base == MAP_FAILED) std::abort();
    chunks_.push_back({static_cast<char*>(base), size});
    mapped_ += size;
    next_ = static_cast<char*>(base);
    end_ = next_ + size;
}

void* CmarkArena::allocate(std::size_t size) {
    const std::size_t needed = kHeader + roundUp(size);
    // A size that wraps around is an allocation that cannot succeed.
    if (needed < size) std::abort();
    if (static_cast<std::size_t>(end_ - next_) < needed) grow(needed);
    void* block = next_ + kHeader;
    next_ += needed;
    sizeOf(block) = size;
    last_ = block;
    return block;
}

void* CmarkArena::reallocate(void* block, std::size_t size) {
    if (block == nullptr) return allocate(size);
    const std::size_t old = sizeOf(block);
    // Never shrunk in place: the bytes it gave back would be handed out again as if never written.
    if (size <= old) return block;
    // The latest block grows in place while its chunk has room: cmark's buffers grow as they fill.
    if (block == last_) {
        char* start = static_cast<char*>(block);
        const std::size_t room = static_cast<std::size_t>(end_ - start);
        if (roundUp(size) <= room && roundUp(size) >= size) {
            next_ = start + roundUp(size);
            sizeOf(block) = size;
            return block;
        }
    }
    void* moved = allocate(size);
    std::memcpy(moved, block, std::min(old, size));
    return moved;
}

void* CmarkArena::callocHook(std::size_t count, std::size_t size) {
    if (current == nullptr) std::abort();
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) std::abort();
    // Never handed out before, so already zero.
    return current->allocate(count * size);
}

void* CmarkArena::reallocHook(void* block, std::size_t size) {
    if (current == nullptr) std::abort();
    return current->reallocate(block, size);
}

void CmarkArena::freeHook(void*) {}

}  // namespace tavik
