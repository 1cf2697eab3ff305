#pragma once

// Fetching a file attachment's stored bytes from the server, chunk by chunk, one request after another,
// checked against the descriptor the message carried before anything is kept.

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/attachments/file_descriptor.h"
#include "message_pipeline/core/bytes.h"

namespace tavik {

class MessageTransport;

namespace file_download {

// Every chunk but the last holds this many bytes; the upload cuts the same way.
inline constexpr std::size_t kChunkBytes = 49152;

// Asked before each request; false stops the download.
using StillWanted = std::function<bool()>;

// The stored (possibly encrypted) bytes of `descriptor`'s attachment. The server's description must say
// kind "file" and match the descriptor's size, sha256 and encrypted flag and the message's chat, else
// StateError("File mismatch"); each chunk must carry its index and exactly the expected length, else
// StateError("Chunk mismatch"). None when `wanted` said stop.
QCoro::Task<std::optional<Bytes>> downloadStored(std::shared_ptr<MessageTransport> transport,
                                                 FileDescriptor descriptor, std::string chatId,
                                                 StillWanted wanted);

}  // namespace file_download
}  // namespace tavik
