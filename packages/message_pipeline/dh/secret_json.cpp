#include "message_pipeline/dh/secret_json.h"

#include <boost/json/parser.hpp>

#include <new>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/secure_bytes.h"

namespace tavik::secret_json {

namespace {

// Boost.JSON may free a block with another alignment than it asked for (a key left on the parser's stack by
// malformed text: allocated with 1, freed with 16). Every request up to the default new alignment is served
// by the plain operator new, so the two sides always agree.
bool overAligned(std::size_t alignment) {
    return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

}  // namespace

void* WipingResource::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (overAligned(alignment)) return ::operator new(bytes, std::align_val_t(alignment));
    return ::operator new(bytes);
}

void WipingResource::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    secureWipe(p, bytes);
    release(p, bytes, alignment);
}

void WipingResource::release(void* p, std::size_t bytes, std::size_t alignment) {
    if (overAligned(alignment)) {
        ::operator delete(p, bytes, std::align_val_t(alignment));
    } else {
        ::operator delete(p, bytes);
    }
}

boost::json::value parse(std::string_view text, WipingResource& resource) {
    // Room for the parser's value stack of a small object; it falls back to `resource` beyond that.
    SecureBytes scratch(2048);
    const boost::json::storage_ptr storage(&resource);
    boost::json::parser parser(storage, {}, scratch.data(), scratch.size());
    parser.reset(storage);
    boost::system::error_code ec;
    parser.write(text.data(), text.size(), ec);
    if (ec) throw FormatError("Invalid JSON");
    return parser.release();
}

}  // namespace tavik::secret_json
