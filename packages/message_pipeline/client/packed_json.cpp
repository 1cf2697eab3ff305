#include "message_pipeline/client/packed_json.h"

#include <boost/json/storage_ptr.hpp>

#include <cstddef>
#include <new>

namespace tavik::packed_json {
namespace bj = boost::json;

namespace {

std::size_t alignUp(std::size_t at, std::size_t align) { return (at + align - 1) / align * align; }

// Adds up what a copy asks for, laid out one after another as the block will hold it.
class Counting final : public bj::memory_resource {
public:
    std::size_t total = 0;

private:
    void* do_allocate(std::size_t n, std::size_t align) override {
        total = alignUp(total, align) + n;
        return ::operator new(n, std::align_val_t(align));
    }
    void do_deallocate(void* p, std::size_t, std::size_t align) override {
        ::operator delete(p, std::align_val_t(align));
    }
    bool do_is_equal(const bj::memory_resource& other) const noexcept override { return this == &other; }
};

// Hands out the block in order while the copy is made; sealed afterwards, it sends every request to the
// heap, so that copies made later on any thread never race for the block.
class Block final : public bj::memory_resource {
public:
    static constexpr std::size_t kAlign = alignof(std::max_align_t);

    Block(std::size_t size, Block** self)
        : size_(size), data_(static_cast<char*>(::operator new(size, std::align_val_t(kAlign)))) {
        *self = this;
    }
    ~Block() override { ::operator delete(data_, std::align_val_t(kAlign)); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    void seal() { sealed_ = true; }

private:
    void* do_allocate(std::size_t n, std::size_t align) override {
        if (!sealed_ && align <= kAlign) {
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
    bool sealed_ = false;
};

}  // namespace

bj::value pack(const bj::value& value) {
    // Scalars hold no memory of their own.
    if (!value.is_object() && !value.is_array() && !value.is_string()) return bj::value(value, bj::storage_ptr());
    std::size_t size = 0;
    {
        Counting counting;
        const bj::value probe(value, &counting);
        size = counting.total;
    }
    Block* block = nullptr;
    bj::storage_ptr storage = bj::make_shared_resource<Block>(size == 0 ? 1 : size, &block);
    bj::value packed(value, std::move(storage));
    block->seal();
    return packed;
}

}  // namespace tavik::packed_json
