/*
 * Fetches an attachment in two stages over one transport: first the server's JSON description,
 * then numbered base64 chunks appended in order to a single buffer. Nothing is requested beyond
 * the description until it agrees with the descriptor, and a chunk joins the buffer after its
 * index, encoding and length have been checked. The loop is driven by the bytes received, so the
 * descriptor's size decides when it ends.
 */
#include "tavik_messenger/attachments/file_download.h"

#include <boost/json/object.hpp>

#include <algorithm>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik::file_download {

namespace bj = boost::json;

namespace {

// A missing key or a value of another type counts as a mismatch, so callers need no separate
// presence check.
bool sameString(const bj::object& o, std::string_view key, std::string_view expected) {
    const bj::value* v = o.if_contains(key);
    return v && v->is_string() && v->get_string() == expected;
}

bool sameInt(const bj::object& o, std::string_view key, std::int64_t expected) {
    const bj::value* v = o.if_contains(key);
    return v && json::isInteger(*v) && v->to_number<std::int64_t>() == expected;
}

bool sameBool(const bj::object& o, std::string_view key, bool expected) {
    const bj::value* v = o.if_contains(key);
    return v && v->is_bool() && v->get_bool() == expected;
}

}  // namespace

// The arguments are taken by value because the coroutine uses them after its suspensions, when the
// caller's own objects may be gone.
QCoro::Task<std::optional<Bytes>> downloadStored(std::shared_ptr<MessageTransport> transport,
                                                 FileDescriptor descriptor, std::string chatId,
                                                 StillWanted wanted) {
    // Must come before the cast to size_t below, where a negative size would turn into a huge
    // total.
    if (descriptor.size <= 0) throw StateError("File mismatch");
    const std::string base = "/api/v1/attachments?id=" + descriptor.id;
    auto describing = transport->request("GET", base);
    const bj::object meta = co_await std::move(describing);
    if (!sameString(meta, "kind", "file") || !sameInt(meta, "size", descriptor.size) ||
        !sameString(meta, "sha256", descriptor.sha256) || !sameString(meta, "chat_id", chatId) ||
        !sameBool(meta, "encrypted", descriptor.encrypted)) {
        throw StateError("File mismatch");
    }

    const auto total = static_cast<std::size_t>(descriptor.size);
    Bytes stored;
    stored.reserve(total);
    // With a size of 100000 the rounds n = 0, 1 and 2 bring 49152, 49152 and 1696 bytes, and the
    // loop stops at the total.
    for (std::int64_t n = 0; stored.size() < total; ++n) {
        // An empty function means the download is not stopped. When it says stop, the bytes
        // gathered so far are dropped.
        if (wanted && !wanted()) co_return std::nullopt;
        auto fetching = transport->request("GET", base + "&index=" + std::to_string(n));
        const bj::object chunk = co_await std::move(fetching);
        if (!sameInt(chunk, "index", n)) throw StateError("Chunk mismatch");
        const bj::value* data = chunk.if_contains("data");
        if (!data || !data->is_string()) throw StateError("Chunk mismatch");
        Bytes piece;
        try {
            piece = base64::decode(std::string_view(data->get_string()));
        } catch (const FormatError&) {
            throw StateError("Chunk mismatch");
        }
        // The remainder is at least 1 here, so an empty piece is refused and the loop cannot spin;
        // an oversized piece cannot push the buffer past total.
        if (piece.size() != std::min(kChunkBytes, total - stored.size())) throw StateError("Chunk mismatch");
        stored.insert(stored.end(), piece.begin(), piece.end());
    }
    co_return stored;
}

}  // namespace tavik::file_download
