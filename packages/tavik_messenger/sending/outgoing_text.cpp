/*
 * Converts a sent text to and from its stored form and renders it as a timeline entry. toJson and
 * fromJson must agree on their keys. The quote is stored apart from the text, and shownText joins
 * the two for bubbleEntry.
 */
#include "tavik_messenger/sending/outgoing_text.h"

#include "message_pipeline/core/base64.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/ids.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/pipeline/message_envelope.h"

namespace tavik {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr const char* kMarkdownText = "text/markdown; charset=utf-8";

}  // namespace

boost::json::object OutgoingText::toJson() const {
    boost::json::object stored;
    stored["id"] = id;
    stored["recipient"] = recipient;
    stored["text"] = text.toStdString();
    stored["markdown"] = markdown;
    stored["trim"] = trim;
    stored["signature"] = signature;
    stored["taken_at"] = takenAtMs;
    // Left out when there is no quote, which fromJson reads back as none.
    if (quote) stored["reply"] = quote->toJson();
    return stored;
}

OutgoingText OutgoingText::fromJson(std::string key, const boost::json::object& stored) {
    OutgoingText text;
    text.key = std::move(key);
    text.id = json::requireString(stored, "id");
    // An entry with a malformed id is refused here; SendRoad::adoptStored catches the error and
    // skips that entry.
    if (!ids::isId(text.id)) throw FormatError("Invalid client message ID");
    text.recipient = json::requireString(stored, "recipient");
    text.text = QString::fromStdString(json::requireString(stored, "text"));
    text.markdown = json::isTrue(stored, "markdown");
    text.trim = json::isTrue(stored, "trim");
    text.signature = json::isTrue(stored, "signature");
    text.takenAtMs = json::requireInt(stored, "taken_at");
    if (const boost::json::object* reply = json::objectAt(stored, "reply")) text.quote = ReplyQuote::fromJson(*reply);
    return text;
}

QString OutgoingText::shownText() const {
    return quote ? quote->wrap(text, markdown) : text;
}

boost::json::object OutgoingText::bubbleEntry(const std::string& userId, const std::string& chatId) const {
    const std::string bytes = shownText().toStdString();
    MessageEnvelope content;
    content.version = 1;
    // A quote makes the entry Markdown even when the text was typed as plain, because shownText
    // has then wrapped it.
    content.contentType = quote || markdown ? kMarkdownText : kPlainText;
    // The body is the base64 of the UTF-8 bytes: "Hi" becomes "SGk=".
    content.body = base64::encode(Bytes(bytes.begin(), bytes.end()));
    boost::json::object entry;
    if (!chatId.empty()) entry["chat_id"] = chatId;
    entry["sender_id"] = userId;
    entry["recipient_id"] = recipient;
    entry["client_message_id"] = id;
    entry["content"] = content.toJson();
    return entry;
}

}  // namespace tavik
