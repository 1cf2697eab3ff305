/*
 * Derives from a message's JSON, the open entry and the user how a bubble is labelled and which
 * actions it offers. The functions keep no state; a pending message, one still on its way out,
 * gets no reply, block or report.
 */
#include "tavik_messenger/chat/timeline_bubble_values.h"

#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik::timeline_bubble_values {

namespace bj = boost::json;

std::optional<QString> senderLabel(const bj::object& message, const Situation& situation,
                                   const std::function<std::string(const std::string&)>& name) {
    // Checked before the chat type, so a deleted sender in a channel is labelled as deleted and
    // not with the channel's title.
    if (json::isTrue(message, "sender_deleted")) return l10n::tr("safety_deleted_user");
    if (situation.entry.type == "channel") return QString::fromStdString(situation.entry.title);
    if (situation.entry.type == "group")
        return QString::fromStdString(name(std::string(StoredMessage(message).senderId())));
    return std::nullopt;
}

bool offersReply(const bj::object& message, bool pending, const Situation& situation) {
    // Offered whatever runs now: the action itself waits for no send to run, and a bubble made during a
    // send would otherwise stay without it.
    return !pending && situation.entry.canWrite() && !json::isTrue(message, "moderated");
}

bool offersBlock(const bj::object& message, bool pending, const Situation& situation) {
    // Depends on neither the chat type nor moderation, unlike offersReply(), so a moderated
    // message from someone else still offers block.
    return !pending && !StoredMessage(message).sentBy(situation.userId);
}

std::optional<safety_ui::ReportTarget> reportTarget(const bj::object& message, bool pending) {
    if (pending) return std::nullopt;
    safety_ui::ReportTarget target;
    // "id" wins when both are strings; with neither, messageId keeps its default and a target is
    // still returned.
    if (const bj::string* id = json::stringAt(message, "id")) {
        target.messageId = std::string(*id);
    } else if (const bj::string* stored = json::stringAt(message, "_id")) {
        target.messageId = std::string(*stored);
    }
    target.userId = StoredMessage(message).senderId();
    target.ai = !json::textOf(message, "bot_id").empty();
    return target;
}

}  // namespace tavik::timeline_bubble_values
