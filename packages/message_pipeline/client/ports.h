#pragma once

// The seams of the reliable client: how it reaches the server and the account file. The session's
// ApiTransport and FileAccountStorage implement them; tests use fakes.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>

#include "message_pipeline/client/document_text.h"

namespace tavik {

class MessageTransport {
public:
    virtual ~MessageTransport() = default;
    // The decoded JSON object of a 2xx answer; ApiException for other statuses, ConnectionError,
    // TimeoutError and FormatError for transport failures. `path` begins with "/api/v1/" and carries its
    // query already encoded. A body is sent only when given.
    virtual QCoro::Task<boost::json::object> request(
        std::string method, std::string path, std::optional<boost::json::value> body = std::nullopt) = 0;
    // GET of a page of message records (a sync or history page, "messages": [...]), each record in the
    // form it is kept in: refused (refused_records.h) when too large or too deeply nested to keep whole.
    // A transport that reads the answer as it arrives holds only that form, so no record can make the page
    // too large to read; this one reduces the records once the whole answer is in.
    virtual QCoro::Task<boost::json::object> requestPage(std::string path);
    // Whether synchronisation asks for metadata-only records as well.
    virtual bool syncMetadata() const = 0;
};

class AttachmentTransport {
public:
    virtual ~AttachmentTransport() = default;
    // Uploads one pending attachment ("id", "chat_id", "size", "sha256", optional "kind", base64 "data").
    virtual QCoro::Task<void> uploadAttachment(boost::json::object upload) = 0;
};

class ClientStorage {
public:
    virtual ~ClientStorage() = default;
    // The stored account document, or none when there is none yet.
    virtual QCoro::Task<std::optional<boost::json::object>> read() = 0;
    // Replaces the stored document by `document`, its compact JSON text in its key order, in parts: the
    // caller reuses the serialised form of unchanged values instead of building one large new text.
    virtual QCoro::Task<void> write(DocumentText document) = 0;
};

}  // namespace tavik
