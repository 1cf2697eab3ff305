#pragma once

// Reading JSON that holds a secret (a private key's JSON Web Key): every byte the parser and the values
// touch comes from memory that is overwritten with zeros before it is handed back.

#include <boost/json/memory_resource.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string_view>

namespace tavik::secret_json {

// Allocates from the heap and wipes each block before freeing it. Must outlive every value made with it.
class WipingResource : public boost::json::memory_resource {
protected:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const boost::json::memory_resource& other) const noexcept override {
        return this == &other;
    }
    // Frees a block that has just been wiped.
    virtual void release(void* p, std::size_t bytes, std::size_t alignment);
};

// Parses one complete JSON text with values and working memory from `resource` (and a zeroising buffer).
// FormatError on malformed JSON or UTF-8; the message never carries the text.
boost::json::value parse(std::string_view text, WipingResource& resource);

}  // namespace tavik::secret_json
