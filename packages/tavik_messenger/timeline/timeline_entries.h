#pragma once

// The list a timeline shows, worked out from what it loaded: pure functions, no widgets.

#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/client/frozen_json.h"

namespace tavik::timeline_entries {

// Points into the lists compose() was given; valid until one of them changes.
struct Entry {
    const boost::json::object* message;
    bool pending = false;  // no sequence: an outbox entry
};

// What an entry's view shows of it beyond its identity: a message id names one message for good, so its view
// changes only with these (an outbox entry that the server now holds, a full record for a metadata-only
// one, a refusal, moderation). Weighed instead of the whole message, which may be large.
struct Revision {
    bool pending = false;
    std::optional<std::int64_t> sequence;
    bool metadataOnly = false;
    bool refused = false;
    bool moderated = false;
    bool senderDeleted = false;
    std::size_t bodySize = 0;  // of the content's body
    std::uint64_t status = 0;  // how a pending entry fares, as its owner tells (TimelineParams::pendingStatus)
    bool operator==(const Revision&) const = default;
};
Revision revisionOf(const Entry& entry);

// Own messages acknowledged since they were shown pending, by client message id.
using LiveArrivals = std::map<std::string, boost::json::object>;

// Drops the live arrivals that a loaded message now holds, then lists the loaded messages and the remaining
// live arrivals by ascending sequence, followed by the outbox entries not already shown.
// Pending values that are not objects are left out.
std::vector<Entry> compose(const std::vector<boost::json::object>& loaded, LiveArrivals& live,
                           const std::vector<FrozenJson>& pending);

// Appends the page's messages that are not listed yet (by id, else client message id), also when the page
// repeats one; returns how many were added.
std::size_t appendNew(std::vector<boost::json::object>& loaded, const std::vector<boost::json::object>& page);

// Records in `live` the new messages whose client message id belonged to an entry of `previousPending` and
// that carry a sequence and a body.
void collectArrivals(LiveArrivals& live, const std::vector<FrozenJson>& previousPending,
                     const std::vector<FrozenJson>& messages);

}  // namespace tavik::timeline_entries
