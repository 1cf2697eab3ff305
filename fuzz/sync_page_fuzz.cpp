// Sync and history pages as the server sends them, one compact JSON answer per line, applied in turn to an
// account that starts empty: what is accepted must keep the stored messages ordered by sequence with one
// record per id, and merging a page again must change nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "message_pipeline/client/message_records.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"

namespace {

using namespace tavik;
using reliable_client::mergeRecords;

constexpr std::string_view kUser = "me";

std::string idOf(const boost::json::value& record) {
    return std::string(record.get_object().at("id").get_string());
}

std::int64_t sequenceOf(const boost::json::value& record) {
    return json::asInt(record.get_object().at("sequence"), "sequence");
}

// Ordered by sequence, one record per id, each written as text the next load reads back.
void requireOrdered(const std::vector<FrozenJson>& messages) {
    std::set<std::string> ids;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        try {
            if (json::parse(messages[i].text()) != messages[i].value()) __builtin_trap();
        } catch (const Error&) {
            __builtin_trap();
        }
        if (!ids.insert(idOf(messages[i].value())).second) __builtin_trap();
        if (i > 0 && sequenceOf(messages[i - 1].value()) > sequenceOf(messages[i].value())) __builtin_trap();
    }
}

bool distinctIds(const std::vector<boost::json::value>& records) {
    std::set<std::string> ids;
    for (const auto& r : records) {
        if (!ids.insert(idOf(r)).second) return false;
    }
    return true;
}

// Merges into a copy, as the client does (a refused record leaves a half-merged list), and checks it; a
// page with distinct ids merged a second time changes nothing.
void merge(std::vector<FrozenJson>& messages, const std::vector<boost::json::value>& records) {
    std::vector<FrozenJson> merged = messages;
    mergeRecords(merged, records);
    requireOrdered(merged);
    if (distinctIds(records)) {
        std::vector<FrozenJson> again = merged;
        if (mergeRecords(again, records) || again.size() != merged.size()) __builtin_trap();
    }
    messages = std::move(merged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<FrozenJson> messages;
    std::int64_t cursor = 0;
    for (const std::string_view line : fuzz::inputLines(data, size)) {
        const std::optional<boost::json::object> parsed = fuzz::inputObject(line);
        if (!parsed) return 0;
        const boost::json::object& answer = *parsed;

        // A sync page, read against the cursor so far.
        try {
            const reliable_client::SyncPage page = reliable_client::readSyncPage(answer, cursor, kUser);
            if (page.nextCursor < cursor) __builtin_trap();
            if (!page.upToDate) {
                std::int64_t last = cursor;
                for (const auto& record : page.messages) {
                    const auto& message = record.get_object();
                    if (sequenceOf(record) <= last || !reliable_client::concernsAccount(message, kUser)) {
                        __builtin_trap();
                    }
                    last = sequenceOf(record);
                }
                if (last != page.nextCursor) __builtin_trap();
                merge(messages, page.messages);
                cursor = page.nextCursor;
            }
        } catch (const Error&) {
        }

        // The same messages as a history page of the first one's conversation.
        const auto* list = answer.if_contains("messages");
        if (list == nullptr || !list->is_array() || list->get_array().empty()) continue;
        const std::vector<boost::json::value> history(list->get_array().begin(), list->get_array().end());
        const auto* first = history.front().if_object();
        const std::string key = first ? reliable_client::conversationKey(*first, kUser) : std::string();
        try {
            reliable_client::checkHistoryPage(history, key, kUser);
            merge(messages, history);
        } catch (const Error&) {
        }
    }
    return 0;
}
