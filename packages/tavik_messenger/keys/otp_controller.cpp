/*
 * Manages the account's OTP pads: keeps them sealed in the client's module state, opens them into
 * memory, asks the server for a row for an outgoing message and books the row of a received one.
 * state_ mirrors the stored state; a change is made on a copy, and save puts it in place once the
 * write has succeeded. select, importPad, unlock and consume go through queue_ and rely on it to
 * run them one after another. Sending and decoding need the pad in unlocked_, which importPad and
 * unlock fill and lock empties.
 */
#include "tavik_messenger/keys/otp_controller.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/core/utf8.h"
#include "message_pipeline/crypto/sha256.h"
#include "message_pipeline/otp/otp_constants.h"
#include "message_pipeline/otp/otp_pad_vault.h"
#include "message_pipeline/otp/otp_transform.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {

namespace bj = boost::json;

namespace {

constexpr const char* kReservePath = "/api/v1/otp/reserve";
constexpr const char* kStatusPath = "/api/v1/otp/status";

// Exceptions carry std::string, so the localized text is turned into UTF-8 here.
std::string text(std::string_view key) {
    return l10n::tr(key).toStdString();
}

using json::objectAt;

using json::stringAt;

// `object[key]` as an object, replacing whatever else is there.
bj::object& ensureObject(bj::object& object, std::string_view key) {
    // operator[] inserts a null for a missing key, so a missing entry and one of the wrong type
    // both end up as an empty object.
    bj::value& v = object[key];
    if (!v.is_object()) v = bj::object();
    return v.get_object();
}

std::optional<std::int64_t> parseDecimal(std::string_view digits) {
    std::int64_t value = 0;
    const auto* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // The whole text has to be one number that fits 64 bits: "17" gives 17, while "", "17a" and a
    // value out of range give nullopt. from_chars takes a leading minus, so range checks are left
    // to the callers.
    if (ec != std::errc() || ptr != end || digits.empty()) return std::nullopt;
    return value;
}

// Direction 0 and row 17 give "0:17". The same form is used in reserved_ and as the key in the
// stored "received" object, so with another format the bookings already stored would no longer be
// found.
std::string bookingKey(int direction, std::int64_t row) {
    return std::to_string(direction) + ":" + std::to_string(row);
}

// Rows of `direction` booked in a record's "received" object, ascending.
std::set<std::int64_t> bookedRows(const bj::object* record, int direction) {
    std::set<std::int64_t> rows;
    if (record == nullptr) return rows;
    const bj::object* received = objectAt(*record, "received");
    if (received == nullptr) return rows;
    // The colon belongs to the prefix so that direction 1 does not match a key such as "10:5".
    const std::string prefix = std::to_string(direction) + ":";
    for (const auto& entry : *received) {
        const std::string_view key(entry.key().data(), entry.key().size());
        if (!key.starts_with(prefix)) continue;
        // A key whose rest is not a number is left out of the result instead of failing the whole
        // record.
        if (auto row = parseDecimal(key.substr(prefix.size()))) rows.insert(*row);
    }
    return rows;
}

// The first `limit` UTF-16 code units of `label`; a character that would straddle the limit is left out
// whole rather than split into half a surrogate pair.
std::string cutLabel(const std::string& label, std::size_t limit) {
    std::u32string kept;
    std::size_t units = 0;
    for (char32_t c : utf8::decode(label)) {
        // Code points above U+FFFF take two UTF-16 units. With a limit of 3, "ab" followed by an
        // emoji has used 2 units, the emoji would make 4, and the result is "ab".
        const std::size_t width = c > 0xFFFF ? 2 : 1;
        if (units + width > limit) break;
        units += width;
        kept.push_back(c);
    }
    return utf8::encode(kept);
}

// Whether a stored envelope (outbox entry or message) carries a pad row of this pad, direction and row.
bool carriesRow(const bj::value& entry, const std::string& padId, const std::string& direction,
                const std::string& row) {
    // Malformed parts at any depth count as no match, so one odd entry does not stop the search
    // through the others.
    if (!entry.is_object()) return false;
    const bj::object* content = objectAt(entry.get_object(), "content");
    if (content == nullptr) return false;
    const bj::value* transforms = content->if_contains("transforms");
    if (transforms == nullptr || !transforms->is_array()) return false;
    for (const bj::value& t : transforms->get_array()) {
        if (!t.is_object()) continue;
        const bj::string* id = stringAt(t.get_object(), "id");
        if (id == nullptr || *id != otp::kTransformId) continue;
        const bj::object* metadata = objectAt(t.get_object(), "metadata");
        if (metadata == nullptr) continue;
        // All three values are strings in the metadata, so the caller passes direction and row in
        // their std::to_string form and the comparison is by text.
        const bj::string* p = stringAt(*metadata, "pad_id");
        const bj::string* d = stringAt(*metadata, "direction");
        const bj::string* r = stringAt(*metadata, "start_row");
        if (p != nullptr && d != nullptr && r != nullptr && *p == padId && *d == direction && *r == row)
            return true;
    }
    return false;
}

// A cheap filter for observe: one pad transform among several is enough here, while decode insists
// on exactly one transform in total.
bool hasPadTransform(const bj::object& message) {
    const bj::object* content = objectAt(message, "content");
    if (content == nullptr) return false;
    const bj::value* transforms = content->if_contains("transforms");
    if (transforms == nullptr || !transforms->is_array()) return false;
    return std::any_of(transforms->get_array().begin(), transforms->get_array().end(),
                       [](const bj::value& t) {
                           if (!t.is_object()) return false;
                           const bj::string* id = stringAt(t.get_object(), "id");
                           return id != nullptr && *id == otp::kTransformId;
                       });
}

// Reduces a content type to its bare lower-case form: " Text/Plain; charset=utf-8" becomes
// "text/plain". Without a semicolon find returns npos and substr keeps the whole string; a blank
// type gives an empty string.
std::string mediaType(const std::string& contentType) {
    std::string head = contentType.substr(0, contentType.find(';'));
    const auto first = head.find_first_not_of(" \t\r\n");
    const auto last = head.find_last_not_of(" \t\r\n");
    head = first == std::string::npos ? std::string() : head.substr(first, last - first + 1);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head;
}

}  // namespace

// Reads leniently: a count that is absent or not an integer keeps the member's default, and a flag
// is true only for a JSON true, not for 1 or "true".
OtpPadStatus OtpPadStatus::fromJson(const bj::object& answer) {
    OtpPadStatus status;
    if (const bj::value* v = answer.if_contains("used"); v != nullptr && json::isInteger(*v)) {
        status.used = json::asInt(*v, "used");
    }
    if (const bj::value* v = answer.if_contains("remaining"); v != nullptr && json::isInteger(*v)) {
        status.remaining = json::asInt(*v, "remaining");
    }
    const bj::value* owned = answer.if_contains("writer_owned");
    status.writerOwned = owned != nullptr && owned->is_bool() && owned->get_bool();
    const bj::value* registered = answer.if_contains("writer_registered");
    status.writerRegistered = registered != nullptr && registered->is_bool() && registered->get_bool();
    return status;
}

std::shared_ptr<OtpController> OtpController::create(std::shared_ptr<ReliableClient> client,
                                                     std::shared_ptr<MessageTransport> transport,
                                                     std::string serverOrigin) {
    return std::make_shared<OtpController>(Private(), std::move(client), std::move(transport),
                                           std::move(serverOrigin));
}

std::shared_ptr<OtpController> OtpController::create(std::shared_ptr<ReliableClient> client,
                                                     std::shared_ptr<ApiTransport> transport) {
    // Read in its own statement because the transport is moved from in the next one. Argument
    // order is unspecified in C++, so origin() inside that call could run on an emptied pointer.
    std::string origin = transport->origin();
    return create(std::move(client), std::move(transport), std::move(origin));
}

// Built through create, since the operations call shared_from_this, which needs a shared_ptr
// owner. state_ reads through client_ because the parameter has been moved from by then, so
// client_ must be declared before state_ and must not be null.
OtpController::OtpController(Private, std::shared_ptr<ReliableClient> client,
                             std::shared_ptr<MessageTransport> transport, std::string serverOrigin)
    : client_(std::move(client)),
      transport_(std::move(transport)),
      serverOrigin_(std::move(serverOrigin)),
      state_(client_->moduleSnapshot(kModule)) {}

OtpController::~OtpController() = default;

// A missing or malformed "pads" gives a shared empty object, so callers can search and loop
// without a null check.
const bj::object& OtpController::pads() const {
    static const bj::object kEmpty;
    const bj::object* pads = objectAt(state_, "pads");
    return pads != nullptr ? *pads : kEmpty;
}

// The pointer leads into state_, which save replaces. Use it before the next co_await and copy out
// what is needed later; null means the pad is not stored.
const bj::object* OtpController::record(const std::string& padId) const {
    return objectAt(pads(), padId);
}

std::optional<std::string> OtpController::selected(const std::string& chatId) const {
    const bj::object* selected = objectAt(state_, "selected");
    if (selected == nullptr) return std::nullopt;
    const bj::string* padId = stringAt(*selected, chatId);
    if (padId == nullptr) return std::nullopt;
    return std::string(*padId);
}

bj::object OtpController::copy() const {
    return state_;
}

// `next` has to hold the whole state, not just the changed part, because it replaces state_. One
// copy goes to the client and the other is kept for the assignment. If the write throws, the
// assignment is not reached and memory still matches what was stored before. Two overlapping saves
// would each start from an older copy and the later one would drop the other's change, hence the
// queue.
QCoro::Task<void> OtpController::save(bj::object next) {
    const auto self = shared_from_this();
    bj::object written = next;
    auto saving = client_->saveModuleState(kModule, std::move(written));
    co_await std::move(saving);
    state_ = std::move(next);
}

// A record without a "server" falls back to the identity of the current origin. Otherwise the
// stored spelling is what goes on to openOtp, after a check that it means the server in use now.
std::string OtpController::vaultServer(const bj::object& record) const {
    const bj::string* stored = stringAt(record, "server");
    std::string server =
        stored != nullptr ? std::string(*stored) : server_identity::serverIdentity(serverOrigin_);
    if (!server_identity::sameServer(server, serverOrigin_)) throw StateError("Wrong OTP server");
    return server;
}

// ---- queued operations ----
// Each queued operation holds the controller, not `this`: it may start after the owner has dropped it.

QCoro::Task<void> OtpController::select(std::string chatId, std::string peerId, std::string padId) {
    std::function<QCoro::Task<void>()> op = [self = shared_from_this(), chatId, peerId, padId]() {
        return self->doSelect(chatId, peerId, padId);
    };
    return queue_.run<void>(std::move(op));
}

QCoro::Task<void> OtpController::doSelect(std::string chatId, std::string peerId, std::string padId) {
    // An unknown pad, a record without a user list and a peer missing from that list all end in
    // the same error. The pad need not be unlocked to be selected.
    const bj::object* stored = record(padId);
    const bj::value* users = stored != nullptr ? stored->if_contains("users") : nullptr;
    const bool member =
        users != nullptr && users->is_array() &&
        std::any_of(users->get_array().begin(), users->get_array().end(),
                    [&](const bj::value& u) { return u.is_string() && u.get_string() == peerId; });
    if (!member) throw StateError(text("s003"));
    bj::object next = copy();
    ensureObject(next, "selected")[chatId] = padId;
    auto saving = save(std::move(next));
    co_await std::move(saving);
}

QCoro::Task<void> OtpController::importPad(std::string text, std::string password, std::string label) {
    // The password moves on rather than leaving copies behind in the queue.
    std::function<QCoro::Task<void>()> op = [self = shared_from_this(), text = std::move(text),
                                             password = std::move(password),
                                             label = std::move(label)]() mutable {
        return self->doImport(std::move(text), std::move(password), std::move(label));
    };
    return queue_.run<void>(std::move(op));
}

// Ends in one of three ways: an unknown pad is sealed, stored and unlocked; a pad already stored
// under the same id, with equal fingerprint and users, is opened from its stored vault; anything
// else throws. The parameter must not be named `text`, which would hide the helper that supplies
// the error texts.
QCoro::Task<void> OtpController::doImport(std::string padText, std::string password, std::string label) {
    // A pad file is tens of megabytes: it is parsed beside the event loop. The file holds the pad material
    // in the clear: wipe it once parsed, also when parsing fails.
    auto parsing = async::runOnWorker([text = std::move(padText)]() mutable {
        // A reference to the string the lambda owns, which is why the lambda is mutable; wiping a
        // copy would leave the original in memory.
        struct Wipe {
            std::string& text;
            ~Wipe() { secureWipe(text.data(), text.size()); }
        } wipe{text};
        OtpPad parsed = OtpPad::parse(text);
        // Taken on the worker as well, so this work too stays off the event loop.
        std::string fingerprint = parsed.fingerprint();
        return std::pair{std::move(parsed), std::move(fingerprint)};
    });
    std::pair<OtpPad, std::string> parsed = co_await std::move(parsing);
    OtpPad pad = std::move(parsed.first);
    const std::string fingerprint = std::move(parsed.second);
    const std::string& userId = client_->userId();
    const std::vector<std::string> users = pad.users();
    // The pad has to be made for this server and has to list this account among its users.
    if (!server_identity::sameServer(pad.server(), serverOrigin_) ||
        std::find(users.begin(), users.end(), userId) == users.end()) {
        throw StateError(text("s000"));
    }
    // Bookings are kept per pad id. The same material under a second id would start with an empty
    // set of bookings, and rows already used under the first id could be used again.
    for (const auto& [id, value] : pads()) {
        if (id == pad.id() || !value.is_object()) continue;
        const bj::string* stored = stringAt(value.get_object(), "fingerprint");
        if (stored != nullptr && *stored == fingerprint) throw StateError(text("s001"));
    }
    bj::array userArray;
    for (const auto& u : users) userArray.emplace_back(u);

    const bj::object* existing = record(pad.id());
    if (existing == nullptr) {
        const std::string cutName = cutLabel(label, kLabelUnits);
        auto sealing = sealOtp(pad, std::move(password), userId);
        bj::object vault = co_await std::move(sealing);
        bj::object entry;
        entry["server"] = pad.server();
        entry["label"] = cutName;
        entry["users"] = std::move(userArray);
        entry["rows"] = pad.rows();
        entry["fingerprint"] = fingerprint;
        // A new id for this import, stored with the pad and sent with each reserve and status
        // request for it.
        entry["writer_id"] = ids::newId();
        entry["vault"] = std::move(vault);
        entry["received"] = bj::object();
        // Copied after the sealing has been awaited, so that the new entry is added to the state
        // as it is now and not as it was before the wait.
        bj::object next = copy();
        ensureObject(next, "pads")[pad.id()] = std::move(entry);
        auto saving = save(std::move(next));
        co_await std::move(saving);
        // Reached only when the save succeeded: a pad that could not be stored is not left open in
        // memory.
        unlocked_.insert_or_assign(pad.id(), pad);
        co_return;
    }

    // The user lists are compared as JSON text, so their order counts: ["a","b"] and ["b","a"] are
    // not the same pad.
    const bj::string* storedFingerprint = stringAt(*existing, "fingerprint");
    const bj::value* storedUsers = existing->if_contains("users");
    const bool same = storedFingerprint != nullptr && *storedFingerprint == fingerprint &&
                      storedUsers != nullptr && json::compact(*storedUsers) == json::compact(userArray);
    if (!same) throw StateError(text("s002"));
    // The same pad again: import means unlock with the password it was first sealed under.
    const std::string server = vaultServer(*existing);
    bj::object vault = json::asObject(existing->at("vault"), "vault");
    auto opening = openOtp(std::move(vault), std::move(password), server, userId, pad.id());
    OtpPad opened = co_await std::move(opening);
    // What gets unlocked is the pad from the stored vault, not the one just parsed. Label, writer
    // id and bookings of the record stay as they are.
    unlocked_.insert_or_assign(pad.id(), std::move(opened));
}

QCoro::Task<void> OtpController::unlock(std::string padId, std::string password) {
    std::function<QCoro::Task<void>()> op = [self = shared_from_this(), padId,
                                             password = std::move(password)]() mutable {
        return self->doUnlock(padId, std::move(password));
    };
    return queue_.run<void>(std::move(op));
}

// Changes memory only, nothing is saved. If opening throws, unlocked_ keeps what it had, including
// an earlier opening of the same pad.
QCoro::Task<void> OtpController::doUnlock(std::string padId, std::string password) {
    const bj::object* stored = record(padId);
    if (stored == nullptr) throw StateError("Unknown pad");
    const std::string server = vaultServer(*stored);
    const bj::value* vaultValue = stored->if_contains("vault");
    if (vaultValue == nullptr) throw FormatError("Invalid vault");
    bj::object vault = json::asObject(*vaultValue, "vault");
    auto opening = openOtp(std::move(vault), std::move(password), server, client_->userId(), padId);
    OtpPad pad = co_await std::move(opening);
    unlocked_.insert_or_assign(padId, std::move(pad));
}

// Clearing seen_ makes observe go through the messages again after the next unlock. reserved_
// stays, because rows already handed out must remain blocked whether or not the pad is open.
void OtpController::lock() {
    unlocked_.clear();
    seen_.clear();
}

// ---- sending ----

MessagePipeline OtpController::outgoing(const std::string& chatId,
                                        std::vector<std::shared_ptr<MessagePreprocessor>> preprocessors) {
    // An error from an earlier send must not be shown for this one; requestRow and reserve fill it
    // again.
    lastReserveError_.reset();
    const std::optional<std::string> padId = selected(chatId);
    // Having no pad selected and having the selected one locked both give end(), so one test
    // covers the two.
    const auto opened = padId ? unlocked_.find(*padId) : unlocked_.end();
    if (opened == unlocked_.end()) throw StateError(text("s010"));
    MessagePipeline::Options options;
    options.preprocessors = std::move(preprocessors);
    options.outgoingTransforms = {transform(opened->second)};
    options.requiredOutgoingTransforms = {std::string(otp::kTransformId)};
    return MessagePipeline(std::move(options));
}

// The callbacks keep the pad, or its id, by value: `pad` refers to an entry of unlocked_, which
// lock or a new unlock can remove while the pipeline is still in use.
std::shared_ptr<ContextualMessageTransform> OtpController::transform(const OtpPad& pad) {
    // The transform holds the controller: a pipeline handed out keeps working (reserving and booking rows)
    // after the owner has dropped the controller.
    OtpTransform::ReserveFunction reserveRow = [self = shared_from_this(), pad](MessageContext context) {
        return self->reserve(pad, std::move(context));
    };
    OtpTransform::ConsumeFunction consumeRow = [self = shared_from_this(), padId = pad.id()](
                                                   int direction, std::int64_t row, std::string message,
                                                   std::string digest) {
        return self->consume(padId, direction, row, std::move(message), std::move(digest));
    };
    return std::make_shared<OtpTransform>(pad, std::move(reserveRow), std::move(consumeRow));
}

// Looks in three places, since a row can be known in one and not yet in the others: rows handed
// out by this controller, rows booked in the pad's record, and envelopes in the outbox or the
// message list.
bool OtpController::rowTaken(const std::string& padId, int direction, std::int64_t row) const {
    const std::string key = bookingKey(direction, row);
    if (const auto it = reserved_.find(padId); it != reserved_.end() && it->second.contains(key)) return true;
    if (bookedRows(record(padId), direction).contains(row)) return true;
    const std::string d = std::to_string(direction);
    const std::string r = std::to_string(row);
    // Held changes count too: a message just synchronised may carry the row before it is written.
    for (const ClientDocument* document : {&client_->document(), &client_->latest()}) {
        for (const FrozenJson& entry : document->outbox()) {
            if (carriesRow(entry.value(), padId, d, r)) return true;
        }
        for (const FrozenJson& message : document->messages()) {
            if (carriesRow(message.value(), padId, d, r)) return true;
        }
        // The first pass reads the committed document. The second, over the latest one, is needed
        // only while changes are held.
        if (!client_->holdsChanges()) break;
    }
    return false;
}

QCoro::Task<std::int64_t> OtpController::reserve(OtpPad pad, MessageContext context) {
    const auto self = shared_from_this();
    // A row may be spent only on this account's own messages, so a foreign sender is refused
    // before the server is asked.
    if (context.senderId != client_->userId()) throw StateError("Wrong sender");
    const int direction = pad.direction(context);
    auto requesting = requestRow(pad, context);
    const bj::object answer = co_await std::move(requesting);
    // at() finds the key because requestRow has already checked that "row" is an integer. Rows
    // count from 1 and the upper bound is included: of 1000 rows, 1 and 1000 pass while 0 and 1001
    // are refused.
    const std::int64_t row = json::asInt(answer.at("row"), "row");
    // The server is not trusted with row uniqueness: a row this account has already used or been handed
    // would repeat XOR material, which gives both plaintexts away.
    if (row < 1 || row > pad.rows()) {
        lastReserveError_ = l10n::tr("s006");
        throw StateError("Invalid OTP reservation");
    }
    // There is no co_await between this test and the insert below. Two reservations in flight on
    // the same event loop that were given the same row therefore cannot both get through. Keep the
    // two steps together.
    if (rowTaken(pad.id(), direction, row)) {
        lastReserveError_ = l10n::tr("s006");
        throw StateError("OTP row already used");
    }
    // The row is not given back if the send fails later. An unused row is merely a gap, while a
    // repeated one would expose both texts.
    reserved_[pad.id()].insert(bookingKey(direction, row));
    OtpPadStatus next;
    // The row number serves as the used count, so after row 17 the status shows 17 used, until
    // refreshStatus replaces the entry with the server's own figures.
    next.used = row;
    if (const bj::value* v = answer.if_contains("remaining"); v != nullptr && json::isInteger(*v)) {
        next.remaining = json::asInt(*v, "remaining");
    }
    next.writerOwned = true;
    status_.insert_or_assign(pad.id(), next);
    co_return row;
}

// Failures of the request take two ways out: the exception goes on to the caller unchanged, and
// lastReserveError_ gets a localized text for the screen.
QCoro::Task<bj::object> OtpController::requestRow(OtpPad pad, MessageContext context) {
    const auto self = shared_from_this();
    const bj::object* stored = record(pad.id());
    const bj::string* writerId = stored != nullptr ? stringAt(*stored, "writer_id") : nullptr;
    // Checked before the request, because the server is asked in the name of the writer id stored
    // at import.
    if (writerId == nullptr) throw StateError("Unknown pad");
    bj::object body;
    body["chat_id"] = context.chatId;
    body["pad_id"] = pad.id();
    body["rows"] = pad.rows();
    body["writer_id"] = *writerId;
    body["client_message_id"] = context.clientMessageId;

    bj::object answer;
    try {
        auto posting = transport_->request("POST", kReservePath, bj::value(std::move(body)));
        answer = co_await std::move(posting);
        // Tested inside the try on purpose: an answer without an integer row then gets its text
        // from the general handler below, like other failures that are not an ApiException.
        const bj::value* row = answer.if_contains("row");
        if (row == nullptr || !json::isInteger(*row)) throw TypeError("Invalid OTP reservation");
    } catch (const ApiException& e) {
        // Two error codes have their own text. The other API errors share "s006" with the rows
        // that reserve itself refuses.
        if (e.error() == "otp_exhausted") {
            lastReserveError_ = l10n::tr("s004");
        } else if (e.error() == "otp_binding_or_writer_conflict") {
            lastReserveError_ = l10n::tr("s005");
        } else {
            lastReserveError_ = l10n::tr("s006");
        }
        throw;
    } catch (...) {
        lastReserveError_ = l10n::tr("s007");
        throw;
    }
    co_return answer;
}

// ---- receiving ----

QCoro::Task<void> OtpController::consume(std::string padId, int direction, std::int64_t row,
                                         std::string message, std::string digest) {
    // Queued because doConsume checks the bookings and then writes the whole state back; two of
    // them interleaved could lose one booking.
    std::function<QCoro::Task<void>()> op = [self = shared_from_this(), padId, direction, row, message,
                                             digest]() {
        return self->doConsume(padId, direction, row, message, digest);
    };
    return queue_.run<void>(std::move(op));
}

QCoro::Task<void> OtpController::doConsume(std::string padId, int direction, std::int64_t row,
                                           std::string message, std::string digest) {
    const bj::object* stored = record(padId);
    if (stored == nullptr) throw StateError("Unknown pad");
    const std::string key = bookingKey(direction, row);
    // Direction 0, row 17, message "m1" and digest "d1" are stored as "0:17" with the value
    // "m1/d1". The same four again change nothing. Another message or digest on "0:17" throws
    // "s008", and "m1" on a different row throws "s009".
    const std::string value = message + "/" + digest;
    static const bj::object kNone;
    const bj::object* received = objectAt(*stored, "received");
    if (received == nullptr) received = &kNone;
    if (const bj::value* booked = received->if_contains(key)) {
        if (booked->is_string() && booked->get_string() == value)
            co_return;  // the same message decoded again
        throw StateError(text("s008"));
    }
    // The slash ends the message part, so "m1" does not match a booking of "m10".
    const std::string prefix = message + "/";
    for (const auto& entry : *received) {
        if (entry.value().is_string() && std::string_view(entry.value().get_string()).starts_with(prefix)) {
            throw StateError(text("s009"));
        }
    }
    // The checks above ran on state_ with no await since, so this copy holds the same bookings
    // they looked at.
    bj::object next = copy();
    bj::object& pad = ensureObject(ensureObject(next, "pads"), padId);
    ensureObject(pad, "received")[key] = value;
    // Awaited before returning, so a booking that could not be written reaches the decoding as an
    // exception and does not pass as done.
    auto saving = save(std::move(next));
    co_await std::move(saving);
}

// Turns one stored message into text to show. Its row gets booked on the way through consume,
// which goes through queue_; run as a queued operation itself, decode could end up waiting for its
// own turn.
QCoro::Task<l10n::LocalizedText> OtpController::decode(bj::object message) {
    const auto self = shared_from_this();
    const std::string senderId = json::requireString(message, "sender_id");
    const std::string clientMessageId = json::requireString(message, "client_message_id");
    if (const bj::value* id = message.if_contains("id")) {
        // The zero byte keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise
        // hash alike. It is built with std::string(1, '\0') because the literal "\0" would be
        // appended as an empty string.
        const std::string identity = senderId + std::string(1, '\0') + clientMessageId;
        const std::string expected = hex::encode(crypto::sha256(asBytes(identity)));
        // A message without an "id" skips this check; one that has it must match exactly, in the
        // form hex::encode gives.
        if (!id->is_string() || id->get_string() != expected) throw StateError("Invalid message identity");
    }
    MessageEnvelope envelope = MessageEnvelope::fromJson(json::requireObject(message, "content"));
    // Exactly one transform, and it must be the pad's. This also ensures that front() below has an
    // element.
    if (envelope.transforms.size() != 1 || envelope.transforms.front().id != otp::kTransformId) {
        throw StateError(text("s012"));
    }
    const std::string* padId = envelope.transforms.front().metadata.find("pad_id");
    // The pad is the one the message names, not the one selected for the chat, so older messages
    // can still be read after another pad was selected, as long as theirs is open.
    const auto opened = padId != nullptr ? unlocked_.find(*padId) : unlocked_.end();
    if (opened == unlocked_.end()) throw StateError(text("s013"));

    MessagePipeline::Options options;
    options.availableTransforms = {transform(opened->second)};
    options.requiredIncomingTransforms = {std::string(otp::kTransformId)};
    const MessagePipeline pipeline(std::move(options));
    MessageContext context;
    context.chatId = json::requireString(message, "chat_id");
    context.senderId = senderId;
    context.recipientId = json::requireString(message, "recipient_id");
    context.clientMessageId = clientMessageId;

    auto receiving = pipeline.receive(std::move(envelope), std::move(context));
    const MessageDraft draft = co_await std::move(receiving);
    // Compared without parameters, so "text/plain; charset=utf-8" is shown as text too. For other
    // types a localized line naming the full content type is returned instead of the content.
    const std::string type = mediaType(draft.contentType());
    if (type == "text/plain" || type == "text/markdown")
        co_return l10n::LocalizedText::fixed(QString::fromStdString(draft.text()));
    co_return l10n::LocalizedText::ofKey("s014", {draft.contentType()});
}

// Goes through the stored messages so that the rows of received ones get booked even if no screen
// shows them.
QCoro::Task<void> OtpController::observe() {
    const auto self = shared_from_this();
    // With no pad open, each decode would fail, so the walk over the messages is saved.
    if (unlocked_.empty()) co_return;
    // The committed document's parts are immutable: holding this copy keeps the list stable while we await.
    const ClientDocument snapshot = client_->document();
    for (const FrozenJson& entry : snapshot.messages()) {
        if (!entry.value().is_object()) continue;
        const bj::object& message = entry.value().get_object();
        const bj::value* metadataOnly = message.if_contains("metadata_only");
        if (metadataOnly != nullptr && metadataOnly->is_bool() && metadataOnly->get_bool()) continue;
        // Checked before the digest: hashing every stored message on every refresh would cost more than it
        // tells, and a message without a pad transform is never decoded here anyway.
        if (!hasPadTransform(message)) continue;
        // Taken over the entry's whole text, so a message that has changed since counts as new and
        // is decoded again.
        const std::string digest = hex::encode(crypto::sha256(asBytes(entry.text())));
        if (seen_.contains(digest)) continue;
        bool decoded = false;
        try {
            auto decoding = decode(message);
            // The decoded text is dropped; what counts is that decoding went through, with the row
            // booked on the way. A failure stays with its message and the loop goes on.
            co_await std::move(decoding);
            decoded = true;
        } catch (...) {
            // Tried again by the next observe.
        }
        if (decoded) seen_.insert(digest);
    }
}

QCoro::Task<void> OtpController::refreshStatus(std::string chatId, std::string padId) {
    const auto self = shared_from_this();
    const bj::object* stored = record(padId);
    if (stored == nullptr) throw StateError("Unknown pad");
    bj::object body;
    body["chat_id"] = chatId;
    body["pad_id"] = padId;
    // Missing values are sent as null here, whereas requestRow refuses to go on without a writer
    // id: asking for the status uses up no row. The body is complete before the await, so `stored`
    // is not needed after it.
    body["rows"] = stored->contains("rows") ? stored->at("rows") : bj::value(nullptr);
    body["writer_id"] = stored->contains("writer_id") ? stored->at("writer_id") : bj::value(nullptr);
    auto posting = transport_->request("POST", kStatusPath, bj::value(std::move(body)));
    const bj::object answer = co_await std::move(posting);
    // Replaces the whole entry, including the figures reserve filled in from its last row. If the
    // request throws, the previous status stays.
    status_.insert_or_assign(padId, OtpPadStatus::fromJson(answer));
}

// ---- row statistics ----

int OtpController::received(const std::string& padId, int direction) const {
    // Counts bookings by the prefix of their key: with "0:1", "0:4" and "1:2", direction 0 gives
    // 2. An unknown pad gives 0.
    const bj::object* stored = record(padId);
    const bj::object* received = stored != nullptr ? objectAt(*stored, "received") : nullptr;
    if (received == nullptr) return 0;
    const std::string prefix = std::to_string(direction) + ":";
    return static_cast<int>(std::count_if(received->begin(), received->end(), [&](const auto& entry) {
        return std::string_view(entry.key().data(), entry.key().size()).starts_with(prefix);
    }));
}

// The row after the highest one booked: rows 1, 2 and 5 give 6, and no bookings give 1. Gaps below
// the highest row do not lower it.
std::int64_t OtpController::highWater(const std::string& padId, int direction) const {
    const std::set<std::int64_t> rows = bookedRows(record(padId), direction);
    return rows.empty() ? 1 : *rows.rbegin() + 1;
}

QString OtpController::gaps(const std::string& padId, int direction) const {
    // Rows 1, 2, 5 and 9 give "3–4, 6–8": at row 5 `next` is 3, so 3 to 4 is missing, and at row 9
    // it is 6. Rows after the highest booked one are not gaps, since they may simply not have been
    // used yet.
    const std::set<std::int64_t> rows = bookedRows(record(padId), direction);
    std::vector<std::string> items;
    // Walk the booked rows rather than every row number: a hostile key such as "0:9000000000000" must not
    // turn into billions of steps.
    std::int64_t next = 1;
    for (std::int64_t row : rows) {
        // The set is ascending and free of duplicates, so this applies only to rows below 1, from
        // a stored key such as "0:0".
        if (row < next) continue;
        if (row > next) {
            const std::int64_t last = row - 1;
            items.push_back(last == next ? std::to_string(next)
                                         : std::to_string(next) + "\u2013" + std::to_string(last));
        }
        next = row + 1;
    }
    // Covers both a run without holes and a pad with nothing booked in this direction.
    if (items.empty()) return l10n::tr("s011");
    std::string out;
    const std::size_t shown = std::min<std::size_t>(items.size(), kGapItems);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    // The ellipsis appears only when ranges were left out; exactly kGapItems of them are listed in
    // full without it.
    if (items.size() > static_cast<std::size_t>(kGapItems)) out += "\u2026";
    return QString::fromStdString(out);
}

}  // namespace tavik
