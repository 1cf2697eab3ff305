#include "message_pipeline/client/packed_json.h"

#include <boost/json/storage_ptr.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>

namespace tavik::packed_json {
namespace bj = boost::json;

namespace {

constexpr std::size_t kAlign = alignof(std::max_align_t);

std::size_t alignUp(std::size_t at, std::size_t align) { return (at + align - 1) / align * align; }

// Adds up what a copy asks for, laid out one after another as a block will hold it. The trial copy lives in
// scratch memory kept for the next value rather than in the heap, never freed piece by piece.
class Counting final : public bj::memory_resource {
public:
    std::size_t total = 0;

    void reset() {
        total = 0;
        used_ = 0;
        if (chunks_.size() > 1) chunks_.erase(chunks_.begin() + 1, chunks_.end());
    }

private:
    static constexpr std::size_t kChunk = 16 * 1024;
    struct Free {
        std::size_t align;
        void operator()(char* p) const { ::operator delete(p, std::align_val_t(align)); }
    };
    struct Chunk {
        std::unique_ptr<char, Free> memory;
        std::size_t size;
    };

    void* do_allocate(std::size_t n, std::size_t align) override {
        total = alignUp(total, align) + n;
        std::size_t at = alignUp(used_, align);
        if (chunks_.empty() || at + n > chunks_.back().size) {
            const std::size_t size = std::max(kChunk, n);
            const std::size_t chunkAlign = std::max(align, kAlign);
            chunks_.push_back({std::unique_ptr<char, Free>(static_cast<char*>(::operator new(
                                                               size, std::align_val_t(chunkAlign))),
                                                           Free{chunkAlign}),
                               size});
            at = 0;
        }
        used_ = at + n;
        return chunks_.back().memory.get() + at;
    }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<Chunk> chunks_;
    std::size_t used_ = 0;
};

// Hands out the block in order while values are copied into it (`filling`); afterwards every request goes to
// the heap, so that copies made later on any thread never race for the block.
class Block final : public bj::memory_resource {
public:
    Block(std::size_t size, Block** self)
        : size_(size), data_(static_cast<char*>(::operator new(size, std::align_val_t(kAlign)))) {
        *self = this;
    }
    ~Block() override { ::operator delete(data_, std::align_val_t(kAlign)); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    bool filling = true;

    // Each value starts where a lone copy of it would: its layout is then the one counted for it.
    void startValue() { used_ = alignUp(used_, kAlign); }

private:
    void* do_allocate(std::size_t n, std::size_t align) override {
        if (filling && align <= kAlign) {
            const std::size_t at = alignUp(used_, align);
            if (at + n <= size_) {
                used_ = at + n;
                return data_ + at;
            }
        }
        return ::operator new(n, std::align_val_t(align));
    }
    void do_deallocate(void* p, std::size_t, std::size_t align) override {
        const char* at = static_cast<const char*>(p);
        if (at >= data_ && at < data_ + size_) return;  // freed with the block
        ::operator delete(p, std::align_val_t(align));
    }
    bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t size_;
    std::size_t used_ = 0;
    char* data_;
};

// Scalars hold no memory of their own.
bool holdsMemory(const bj::value& value) { return value.is_object() || value.is_array() || value.is_string(); }

}  // namespace

bj::value pack(const bj::value& value) {
    const bj::value* one[] = {&value};
    return std::move(packAll(one).front());
}

std::vector<bj::value> packAll(std::span<const bj::value* const> values,
                               const std::function<void(std::size_t)>& packedOne) {
    // What each value needs, each starting aligned as a block's first value does.
    std::vector<std::size_t> sizes(values.size(), 0);
    {
        Counting counting;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!holdsMemory(*values[i])) continue;
            counting.reset();
            const bj::value probe(*values[i], &counting);
            sizes[i] = alignUp(counting.total, kAlign);
        }
    }
    std::vector<bj::value> out;
    out.reserve(values.size());
    std::size_t i = 0;
    while (i < values.size()) {
        // The run of neighbours that shares the next block.
        std::size_t end = i;
        std::size_t bytes = 0;
        while (end < values.size() && (end == i || bytes + sizes[end] <= kBlockBytes)) bytes += sizes[end++];
        Block* block = nullptr;
        const bj::storage_ptr storage = bytes == 0 ? bj::storage_ptr() : bj::make_shared_resource<Block>(bytes, &block);
        for (; i < end; ++i) {
            if (block) block->startValue();
            out.emplace_back(*values[i], holdsMemory(*values[i]) ? storage : bj::storage_ptr());
            if (packedOne) packedOne(i);
        }
        if (block) block->filling = false;
    }
    return out;
}

}  // namespace tavik::packed_json
