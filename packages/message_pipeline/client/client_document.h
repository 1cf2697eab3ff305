#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/client/document_text.h"
#include "message_pipeline/client/frozen_json.h"

namespace tavik {

// The account document ({"version", "cursor", "outbox", "messages", "user_id", "modules",
// "attachment_uploads"} plus any other keys as stored), held as immutable shared parts. A copy costs a few
// reference counts; a change replaces only the part it touches, and writing reuses the text of the rest.
class ClientDocument {
public:
    using Entries = std::vector<FrozenJson>;
    using Named = std::vector<std::pair<std::string, FrozenJson>>;

    // {"version": 1, "cursor": 0, "outbox": [], "messages": []}
    static ClientDocument initial();
    // Takes a stored document apart. Only the keys it needs are checked (by the caller); nothing is refused,
    // but a stored message too large to keep whole is kept in its refused form (refused_records.h).
    // Its messages are packed (FrozenJson::packed): a large document is best taken apart on a worker.
    static ClientDocument fromObject(boost::json::object object);

    // A deep copy as one JSON object, keys in their order.
    boost::json::object toObject() const;
    // The compact JSON text, keys in their order, in parts shared with the document's values.
    DocumentText text() const;
    std::string toJson() const { return text().joined(); }

    std::int64_t cursor() const;
    void setCursor(std::int64_t cursor);
    void setUserId(const std::string& userId);

    const Entries& outbox() const { return *outbox_; }
    void setOutbox(Entries outbox);
    const Entries& messages() const { return *messages_; }
    void setMessages(Entries messages);

    // Module states; TypeError when "modules" is not an object or the module is not one.
    const FrozenJson* module(std::string_view name) const;
    // The stored value of a module whatever its type (for comparing and replacing it); TypeError only when
    // "modules" is not an object.
    const FrozenJson* storedModule(std::string_view name) const;
    void setModule(const std::string& name, FrozenJson state);

    const FrozenJson* upload(std::string_view id) const;
    void setUpload(const std::string& id, FrozenJson upload);
    void removeUpload(std::string_view id);
    // Removes every upload whose id is not in `keep`; true when one was removed.
    bool retainUploads(const std::set<std::string>& keep);
    bool hasUploadOutside(const std::set<std::string>& keep) const;

private:
    // Another key of the stored document, or one of ours that held a shape we don't manage; kept as is.
    struct Slot {
        std::string key;
        std::optional<FrozenJson> raw;
    };

    void ensureKey(const std::string& key);
    void appendSlotJson(DocumentText& out, const Slot& slot) const;

    std::vector<Slot> order_;
    FrozenJson cursor_;
    std::shared_ptr<const Entries> outbox_;
    std::shared_ptr<const Entries> messages_;
    std::optional<FrozenJson> userId_;
    std::shared_ptr<const Named> modules_;  // null when absent or kept raw
    std::shared_ptr<const Named> uploads_;  // null when absent or kept raw
};

}  // namespace tavik
