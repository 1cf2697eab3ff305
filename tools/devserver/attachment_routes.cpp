/*
 * Takes uploads in chunks and serves them back over four HTTP routes. A client announces an
 * attachment's size and digest, sends its chunks in order and then completes it; complete checks
 * the bytes against the announcement and makes the entry readable. The steps share one entry in
 * `state.attachments`, keyed by an id the client picks: announce writes it, chunk appends to it,
 * complete marks it, and download serves it once it is complete. A step that cannot go on throws a
 * Refusal with an HTTP status and an error code.
 */
#include <QCryptographicHash>

#include <algorithm>

#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

// Both the largest chunk an upload may send and the fixed step in which download cuts the bytes.
// An upload may use smaller chunks, so an index in download need not name the same bytes as the
// index they were sent under.
constexpr std::size_t kChunkBytes = 49'152;

std::string requireId(const boost::json::object& body) {
    std::string id = json::requireString(body, "id");
    if (!ids::isId(id)) throw Refusal(400, "invalid_request");
    return id;
}

// Gives the same 404 for an unknown id and for another user's attachment, so the answer does not
// tell which it was. The reference is to the stored entry, so chunk and complete change it in
// place.
Attachment& ownAttachment(State& state, const User& user, const std::string& id) {
    const auto found = state.attachments.find(id);
    if (found == state.attachments.end() || found->second.ownerId != user.id) {
        throw Refusal(404, "attachment_not_found");
    }
    return found->second;
}

// With "ready" false the client has to send its chunks; with true there is nothing left to send.
Reply ready(const std::string& id, bool isReady) {
    boost::json::object answer;
    answer["id"] = id;
    answer["ready"] = isReady;
    return Reply::json(answer);
}

// Announces an upload. An attachment the server already holds complete answers "ready": true; anything else
// (re)starts the upload from its first chunk.
Reply announce(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = requireId(body);
    Attachment next;
    next.ownerId = user.id;
    next.chatId = json::requireString(body, "chat_id");
    next.size = json::requireInt(body, "size");
    next.sha256 = json::requireString(body, "sha256");
    next.kind = json::optionalString(body, "kind");
    // The digest must be lower-case hex because complete compares it as text. A size of 0 is
    // allowed: such an upload sends no chunk and goes straight to complete.
    if (!hex::isLowerHex(next.sha256, 64) || next.size < 0) throw Refusal(400, "invalid_request");
    if (next.size > state.maxAttachmentBytes) throw Refusal(413, "attachment_too_large");

    if (const auto found = state.attachments.find(id); found != state.attachments.end()) {
        // For a complete attachment a repeated announcement must agree in every field compared
        // here, owner included, or it is a conflict; its bytes are not replaced.
        const Attachment& held = found->second;
        const bool same = held.ownerId == next.ownerId && held.chatId == next.chatId &&
                          held.size == next.size && held.sha256 == next.sha256 && held.kind == next.kind;
        if (held.complete) {
            if (!same) throw Refusal(409, "attachment_conflict");
            return ready(id, true);
        }
        // An unfinished upload of another user cannot be taken over by announcing its id. The
        // user's own is replaced whole below, even with a different size or digest, and the bytes
        // received so far go with it.
        if (held.ownerId != user.id) throw Refusal(409, "attachment_conflict");
    }
    state.attachments[id] = std::move(next);
    return ready(id, false);
}

Reply chunk(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = requireId(body);
    const std::int64_t index = json::requireInt(body, "index");
    const Bytes data = base64::decode(json::requireString(body, "data"));
    Attachment& attachment = ownAttachment(state, user, id);
    if (attachment.complete) throw Refusal(409, "attachment_complete");
    // Chunks carry no offset, so their order alone places the bytes. A chunk sent twice is refused
    // here, since the first one has already moved `nextIndex` on.
    if (index != attachment.nextIndex) throw Refusal(409, "chunk_out_of_order");
    if (data.empty()) throw Refusal(400, "invalid_request");
    if (data.size() > kChunkBytes) throw Refusal(413, "chunk_too_large");
    // Tested before the insert, so a refused chunk leaves the entry as it was. With an announced
    // size of 100,000, two full chunks make 98,304 bytes, and a third may bring at most 1,696.
    if (static_cast<std::int64_t>(attachment.data.size() + data.size()) > attachment.size) {
        throw Refusal(413, "attachment_too_large");
    }
    attachment.data.insert(attachment.data.end(), data.begin(), data.end());
    ++attachment.nextIndex;
    boost::json::object answer;
    answer["id"] = id;
    answer["received"] = static_cast<std::int64_t>(attachment.data.size());
    return Reply::json(answer);
}

// Completes an upload whose bytes match the announced size and digest; a mismatch discards the bytes.
Reply complete(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.jsonBody();
    const std::string id = requireId(body);
    Attachment& attachment = ownAttachment(state, user, id);
    // An attachment already complete skips the check, so a client that lost the answer can ask
    // again and gets the same one.
    if (!attachment.complete) {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(attachment.data.data(), static_cast<qsizetype>(attachment.data.size())),
            QCryptographicHash::Sha256);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(digest.constData());
        if (static_cast<std::int64_t>(attachment.data.size()) != attachment.size ||
            hex::encode(ByteView(bytes, static_cast<std::size_t>(digest.size()))) != attachment.sha256) {
            // The announcement stays in place, so the client can send the chunks again from index
            // 0 without announcing anew.
            attachment.data.clear();
            attachment.nextIndex = 0;
            throw Refusal(400, "attachment_mismatch");
        }
        attachment.complete = true;
    }
    return ready(id, true);
}

// The uploader and recipients listed by id may read. For a community, one "community:" entry
// stands for the whole chat and membership is looked up at each read, so someone who has left no
// longer gets in by that entry.
bool mayRead(const State& state, const Attachment& attachment, const std::string& userId) {
    if (attachment.ownerId == userId || attachment.recipients.contains(userId)) return true;
    const auto chat = state.chats.find(attachment.chatId);
    return chat != state.chats.end() && chat->second.isCommunity() && chat->second.hasMember(userId) &&
           attachment.recipients.contains("community:" + attachment.chatId);
}

// A complete attachment's description, or with "index" one of its chunks. Only its uploader and the
// recipients of a message naming it may read it; to anyone else it does not exist.
Reply download(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const std::optional<QString> idText = request.queryValue(QStringLiteral("id"));
    if (!idText) throw Refusal(400, "invalid_request");
    const std::string id = idText->toStdString();
    if (!ids::isId(id)) throw Refusal(400, "invalid_request");
    const auto found = state.attachments.find(id);
    // An unfinished upload is a 404 even for its owner, as its bytes have not been checked against
    // the digest.
    if (found == state.attachments.end() || !found->second.complete ||
        !mayRead(state, found->second, user.id)) {
        throw Refusal(404, "attachment_not_found");
    }
    const Attachment& attachment = found->second;
    boost::json::object answer;
    if (const std::optional<QString> indexText = request.queryValue(QStringLiteral("index"))) {
        bool ok = false;
        const qlonglong index = indexText->toLongLong(&ok);
        // Compared as a chunk count, so that no index can wrap the byte offset round to a valid one.
        const std::size_t chunks = (attachment.data.size() + kChunkBytes - 1) / kChunkBytes;
        // toLongLong also takes a leading plus sign, which is refused so that "+1" is not a second
        // spelling of 1. The test for a negative index must come before the cast to an unsigned
        // type. An empty attachment has 0 chunks, so index 0 is refused too.
        if (!ok || index < 0 || indexText->startsWith(u'+') || static_cast<std::size_t>(index) >= chunks) {
            throw Refusal(404, "chunk_not_found");
        }
        const std::size_t begin = static_cast<std::size_t>(index) * kChunkBytes;
        // The last chunk may be short: of 100,000 bytes, index 2 starts at 98,304 and ends at
        // 100,000, not at 147,456.
        const std::size_t end = std::min(attachment.data.size(), begin + kChunkBytes);
        answer["index"] = static_cast<std::int64_t>(index);
        answer["data"] = base64::encode(ByteView(attachment.data.data() + begin, end - begin));
        return Reply::json(answer);
    }
    answer["id"] = id;
    if (attachment.kind) {
        answer["kind"] = *attachment.kind;
    } else {
        answer["kind"] = nullptr;
    }
    answer["size"] = attachment.size;
    answer["sha256"] = attachment.sha256;
    answer["chat_id"] = attachment.chatId;
    answer["encrypted"] = attachment.encrypted;
    return Reply::json(answer);
}

}  // namespace

// The handlers keep a pointer to `state`, so it must outlive the router.
void addAttachmentRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/attachments", [s](const Request& r) { return announce(*s, r); });
    router.add("GET", "/api/v1/attachments", [s](const Request& r) { return download(*s, r); });
    router.add("POST", "/api/v1/attachments/chunk", [s](const Request& r) { return chunk(*s, r); });
    router.add("POST", "/api/v1/attachments/complete", [s](const Request& r) { return complete(*s, r); });
}

}  // namespace tavik::devserver
