/*
 * Splits a stored account document into separately shared parts and puts it together again as text
 * or as a JSON object. fromObject records every key in order_ and moves each value either into its
 * member or, when the key or shape isn't managed, into the slot's raw value. Setters build a new
 * part, swap the pointer and then call ensureKey, so other copies of the document keep the former
 * part. text and toObject walk order_, which means that a member without a slot is not written.
 */
#include "message_pipeline/client/client_document.h"

#include <algorithm>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

constexpr std::string_view kCursor = "cursor";
constexpr std::string_view kOutbox = "outbox";
constexpr std::string_view kMessages = "messages";
constexpr std::string_view kUserId = "user_id";
constexpr std::string_view kModules = "modules";
constexpr std::string_view kUploads = "attachment_uploads";

// The pointers refer to elements of the array, so it must not change size before packing ends.
// Setting an element to null frees its content but keeps its place.
ClientDocument::Entries entriesOf(boost::json::array& array) {
    std::vector<const boost::json::value*> items;
    items.reserve(array.size());
    for (const auto& item : array) items.push_back(&item);
    // Each source is freed once packed: a large history is not held twice while loading.
    return FrozenJson::packedAll(items, [&array](std::size_t i) { array[i] = nullptr; });
}

// Moves the values out and keeps the stored key order, which is also the order they are written
// in.
ClientDocument::Named namedOf(boost::json::object& object) {
    ClientDocument::Named named;
    named.reserve(object.size());
    for (auto& item : object)
        named.emplace_back(std::string(item.key()), FrozenJson(std::move(item.value())));
    return named;
}

// Serialises the key as a JSON string so that quotes and control characters in it are escaped: a"b
// becomes "a\"b": in the text.
void appendKey(DocumentText& out, std::string_view key) {
    out.append(json::compact(boost::json::value(boost::json::string_view(key.data(), key.size()))));
    out.append(":");
}

void appendEntries(DocumentText& out, const ClientDocument::Entries& entries) {
    out.append("[");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.append(",");
        // Adds the value itself, not its text, so a long history isn't serialised here.
        out.append(entries[i]);
    }
    out.append("]");
}

void appendNamed(DocumentText& out, const ClientDocument::Named& named) {
    out.append("{");
    for (std::size_t i = 0; i < named.size(); ++i) {
        if (i > 0) out.append(",");
        appendKey(out, named[i].first);
        out.append(named[i].second);
    }
    out.append("}");
}

boost::json::array arrayOf(const ClientDocument::Entries& entries) {
    boost::json::array array;
    array.reserve(entries.size());
    for (const auto& e : entries) array.push_back(e.copy());
    return array;
}

boost::json::object objectOf(const ClientDocument::Named& named) {
    boost::json::object object;
    object.reserve(named.size());
    for (const auto& [k, v] : named) object.emplace(k, v.copy());
    return object;
}

// The pointer refers into the given list and lasts only as long as that list. A caller that then
// sets or removes an entry may be left with a dangling pointer if no other document shares the old
// list.
const FrozenJson* findNamed(const ClientDocument::Named& named, std::string_view key) {
    for (const auto& [k, v] : named) {
        if (k == key) return &v;
    }
    return nullptr;
}

// Copy on write: the list may be shared with other documents, so the change goes into a new one.
// Only handles to the values are copied. A key already present keeps its place, a new one goes to
// the end, and a null list counts as empty.
std::shared_ptr<const ClientDocument::Named> withNamed(
    const std::shared_ptr<const ClientDocument::Named>& named, const std::string& key, FrozenJson value) {
    auto next =
        named ? std::make_shared<ClientDocument::Named>(*named) : std::make_shared<ClientDocument::Named>();
    for (auto& [k, v] : *next) {
        if (k == key) {
            v = std::move(value);
            return next;
        }
    }
    next->emplace_back(key, std::move(value));
    return next;
}

}  // namespace

// Goes through fromObject so that the slots and the members are filled by the same rules as for a
// stored document.
ClientDocument ClientDocument::initial() {
    boost::json::object object;
    object.emplace("version", 1);
    object.emplace("cursor", 0);
    object.emplace("outbox", boost::json::array());
    object.emplace("messages", boost::json::array());
    return fromObject(std::move(object));
}

ClientDocument ClientDocument::fromObject(boost::json::object object) {
    ClientDocument doc;
    // Both lists exist even when their keys are missing, because outbox() and messages()
    // dereference them. Without a slot they stay out of the written document until they are set.
    doc.outbox_ = std::make_shared<Entries>();
    doc.messages_ = std::make_shared<Entries>();
    for (auto& item : object) {
        const std::string key(item.key());
        auto& value = item.value();
        // An empty raw value means that the content is in the member for this key. Only the last
        // branch fills it, for unknown keys and for managed keys with another shape; user_id is
        // taken with any type.
        Slot slot{key, std::nullopt};
        if (key == kCursor && json::isInteger(value)) {
            doc.cursor_ = FrozenJson(std::move(value));
        } else if (key == kOutbox && value.is_array()) {
            doc.outbox_ = std::make_shared<Entries>(entriesOf(value.as_array()));
        } else if (key == kMessages && value.is_array()) {
            // A record stored whole by an earlier version that is too large to keep is kept refused: the
            // next write leaves its content out.
            for (auto& record : value.as_array()) {
                if (auto refused = reliable_client::refusedForm(record)) record = std::move(*refused);
            }
            doc.messages_ = std::make_shared<Entries>(entriesOf(value.as_array()));
        } else if (key == kUserId) {
            doc.userId_ = FrozenJson(std::move(value));
        } else if (key == kModules && value.is_object()) {
            doc.modules_ = std::make_shared<Named>(namedOf(value.as_object()));
        } else if (key == kUploads && value.is_object()) {
            doc.uploads_ = std::make_shared<Named>(namedOf(value.as_object()));
        } else {
            slot.raw = FrozenJson(std::move(value));
        }
        doc.order_.push_back(std::move(slot));
    }
    return doc;
}

// The raw value is tested first, since a slot with a managed name can hold another shape. When it
// is empty, the member for that key has been set, so the optional and the pointers can be
// dereferenced. A newly managed key needs a branch here, in toObject and in fromObject.
void ClientDocument::appendSlotJson(DocumentText& out, const Slot& slot) const {
    appendKey(out, slot.key);
    if (slot.raw) {
        out.append(*slot.raw);
    } else if (slot.key == kCursor) {
        out.append(cursor_);
    } else if (slot.key == kOutbox) {
        appendEntries(out, *outbox_);
    } else if (slot.key == kMessages) {
        appendEntries(out, *messages_);
    } else if (slot.key == kUserId) {
        out.append(*userId_);
    } else if (slot.key == kModules) {
        appendNamed(out, *modules_);
    } else if (slot.key == kUploads) {
        appendNamed(out, *uploads_);
    }
}

// Collects shared parts and does no serialising of the values; that happens when the result is
// written or joined.
DocumentText ClientDocument::text() const {
    DocumentText out;
    out.append("{");
    for (std::size_t i = 0; i < order_.size(); ++i) {
        if (i > 0) out.append(",");
        appendSlotJson(out, order_[i]);
    }
    out.append("}");
    return out;
}

boost::json::object ClientDocument::toObject() const {
    boost::json::object object;
    for (const auto& slot : order_) {
        if (slot.raw) {
            object.emplace(slot.key, slot.raw->copy());
        } else if (slot.key == kCursor) {
            object.emplace(slot.key, cursor_.copy());
        } else if (slot.key == kOutbox) {
            object.emplace(slot.key, arrayOf(*outbox_));
        } else if (slot.key == kMessages) {
            object.emplace(slot.key, arrayOf(*messages_));
        } else if (slot.key == kUserId) {
            object.emplace(slot.key, userId_->copy());
        } else if (slot.key == kModules) {
            object.emplace(slot.key, objectOf(*modules_));
        } else if (slot.key == kUploads) {
            object.emplace(slot.key, objectOf(*uploads_));
        }
    }
    return object;
}

// Makes the member for this key the one that is written. A slot already present keeps its position
// but loses its raw value; a missing one is added at the end. The member must be set as well, or
// the writers would dereference nothing.
void ClientDocument::ensureKey(const std::string& key) {
    for (auto& slot : order_) {
        if (slot.key == key) {
            slot.raw.reset();
            return;
        }
    }
    order_.push_back(Slot{key, std::nullopt});
}

// A cursor that is missing or not an integer leaves cursor_ at JSON null, and that null is what
// asInt receives, even if the slot still holds the stored value.
std::int64_t ClientDocument::cursor() const {
    return json::asInt(cursor_.value(), "cursor");
}

void ClientDocument::setCursor(std::int64_t cursor) {
    cursor_ = FrozenJson(boost::json::value(cursor));
    ensureKey(std::string(kCursor));
}

void ClientDocument::setUserId(const std::string& userId) {
    userId_ = FrozenJson(boost::json::value(userId));
    ensureKey(std::string(kUserId));
}

// A reference obtained earlier from outbox() still means the former list, which is freed here
// unless another copy of the document shares it. The same holds for setMessages and messages().
void ClientDocument::setOutbox(Entries outbox) {
    outbox_ = std::make_shared<Entries>(std::move(outbox));
    ensureKey(std::string(kOutbox));
}

void ClientDocument::setMessages(Entries messages) {
    messages_ = std::make_shared<Entries>(std::move(messages));
    ensureKey(std::string(kMessages));
}

namespace {

// A key we manage but that holds another shape is kept raw; reading or changing it as a map is a type error.
template <typename Slots>
bool heldRaw(const Slots& order, std::string_view key) {
    for (const auto& slot : order) {
        // Keys occur once in order_, because they come from a JSON object or through ensureKey, so
        // the first match decides.
        if (slot.key == key) return slot.raw.has_value();
    }
    return false;
}

}  // namespace

// Null means either that the document has no modules or that none has this name.
const FrozenJson* ClientDocument::storedModule(std::string_view name) const {
    if (heldRaw(order_, kModules)) throw TypeError("Expected object for modules");
    if (!modules_) return nullptr;
    return findNamed(*modules_, name);
}

const FrozenJson* ClientDocument::module(std::string_view name) const {
    const FrozenJson* state = storedModule(name);
    if (state != nullptr && !state->value().is_object()) throw TypeError("Expected object for module");
    return state;
}

void ClientDocument::setModule(const std::string& name, FrozenJson state) {
    // Checked before anything changes, so a type error leaves the document as it was and the
    // stored value isn't overwritten.
    if (heldRaw(order_, kModules)) throw TypeError("Expected object for modules");
    modules_ = withNamed(modules_, name, std::move(state));
    ensureKey(std::string(kModules));
}

// Unlike modules, uploads stored in another shape read as absent and raise no error.
const FrozenJson* ClientDocument::upload(std::string_view id) const {
    if (!uploads_ || heldRaw(order_, kUploads)) return nullptr;
    return findNamed(*uploads_, id);
}

void ClientDocument::setUpload(const std::string& id, FrozenJson upload) {
    // A stored value of another shape is replaced, as a copy of "the present uploads" would fail to read it.
    if (heldRaw(order_, kUploads)) uploads_.reset();
    uploads_ = withNamed(uploads_, id, std::move(upload));
    // Clears the raw value, which would otherwise still be written in place of the new map.
    ensureKey(std::string(kUploads));
}

void ClientDocument::removeUpload(std::string_view id) {
    // A null result also covers a missing map and one kept raw, so uploads_ can be dereferenced
    // below. Removing the last upload leaves an empty object under the key.
    if (upload(id) == nullptr) return;
    auto next = std::make_shared<Named>();
    for (const auto& u : *uploads_) {
        if (u.first != id) next->push_back(u);
    }
    uploads_ = std::move(next);
}

bool ClientDocument::hasUploadOutside(const std::set<std::string>& keep) const {
    if (!uploads_ || heldRaw(order_, kUploads)) return false;
    return std::any_of(uploads_->begin(), uploads_->end(),
                       [&](const auto& u) { return !keep.contains(u.first); });
}

// With uploads a, b and c and keep holding b and x, only b stays and the result is true; x is not
// added. When nothing has to go, the shared map is left alone and no copy is made.
bool ClientDocument::retainUploads(const std::set<std::string>& keep) {
    if (!hasUploadOutside(keep)) return false;
    auto next = std::make_shared<Named>();
    for (const auto& u : *uploads_) {
        if (keep.contains(u.first)) next->push_back(u);
    }
    uploads_ = std::move(next);
    return true;
}

}  // namespace tavik
