/*
 * Looks up one chat's stored record in the client's document and classifies such records, without
 * keeping state or writing anything.
 */
#include "tavik_messenger/directory/directory_state.h"

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"

namespace tavik::directory_state {
namespace {

using json::textOf;

}  // namespace

bool isCommunity(const ChatRecord& record) {
    const auto type = textOf(record, "type");
    return type == "group" || type == "channel";
}

bool isWellFormedCommunity(const ChatRecord& record) {
    return isCommunity(record) && textOf(record, "mode") == "cloud" && ids::isId(textOf(record, "id"));
}

std::optional<ChatRecord> chatRecord(const ReliableClient& client, std::string_view chatId) {
    const FrozenJson* module = client.document().module(kModuleName);
    if (module == nullptr || !module->value().is_object()) return std::nullopt;
    const auto* chats = module->value().get_object().if_contains("chats");
    if (chats == nullptr || !chats->is_object()) return std::nullopt;
    // Boost's string view is built from pointer and length, so the id needs no terminating null.
    const auto* record =
        chats->get_object().if_contains(boost::json::string_view(chatId.data(), chatId.size()));
    if (record == nullptr || !record->is_object()) return std::nullopt;
    // Copies this one record into the result, so the caller's value does not depend on the
    // document afterwards.
    return record->get_object();
}

std::optional<std::string> chatMode(const ReliableClient& client, std::string_view chatId) {
    const auto record = chatRecord(client, chatId);
    if (!record) return std::nullopt;
    // A mode stored as null or a number counts as no mode, while an empty string is still returned
    // as one.
    const auto* mode = record->if_contains("mode");
    if (mode == nullptr || !mode->is_string()) return std::nullopt;
    return std::string(mode->get_string());
}

}  // namespace tavik::directory_state
