// The account file as found on disk, read as at sign-in: what the storage reads must come apart into a
// document that writes back the same JSON text, and an edit must change only the value it touches.
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "message_pipeline/client/client_document.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/storage/file_account_storage.h"

namespace {

using namespace tavik;

const QString& accountFile() {
    static QTemporaryDir folder;
    static const QString file = folder.filePath(QStringLiteral("account.json"));
    return file;
}

// The object the document writes, read back; a text that does not parse is a fault of the writer.
boost::json::object written(const ClientDocument& doc) {
    try {
        return json::parseObject(doc.toJson());
    } catch (const Error&) {
        __builtin_trap();
    }
}

// Every key of `before` but `changed` keeps its value and place.
void requireRestKept(const boost::json::object& before, const boost::json::object& after,
                     std::string_view changed) {
    auto it = after.begin();
    for (const auto& kv : before) {
        if (it == after.end() || it->key() != kv.key()) __builtin_trap();
        if (kv.key() != changed && it->value() != kv.value()) __builtin_trap();
        ++it;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(accountFile().toStdString(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::optional<boost::json::object> stored;
    try {
        stored = file_account_storage::readDocument(accountFile().toStdString());
    } catch (const Error&) {
        return 0;
    }
    if (!stored) __builtin_trap();

    const std::string expected = json::compact(*stored);
    const ClientDocument doc = ClientDocument::fromObject(*stored);
    if (doc.toJson() != expected || json::compact(doc.toObject()) != expected) __builtin_trap();

    // The reads a loaded client makes; each either answers or refuses with the system's own error.
    try {
        (void)doc.cursor();
    } catch (const Error&) {
    }
    try {
        (void)doc.module("directory-v1");
    } catch (const Error&) {
    }
    (void)doc.upload("00000000000000000000000000000000");
    (void)doc.hasUploadOutside({});

    ClientDocument edited = doc;
    edited.setCursor(7);
    boost::json::object after = written(edited);
    if (after.at("cursor") != boost::json::value(7)) __builtin_trap();
    if (stored->contains("cursor")) requireRestKept(*stored, after, "cursor");

    edited = doc;
    edited.setMessages({});
    after = written(edited);
    if (!after.at("messages").is_array() || !after.at("messages").get_array().empty()) __builtin_trap();
    if (stored->contains("messages")) requireRestKept(*stored, after, "messages");

    edited = doc;
    try {
        edited.setModule("directory-v1", FrozenJson(boost::json::object{{"notified", 1}}));
        after = written(edited);
        if (stored->contains("modules")) requireRestKept(*stored, after, "modules");
        const FrozenJson* state = edited.module("directory-v1");
        if (state == nullptr || state->text() != R"({"notified":1})") __builtin_trap();
    } catch (const TypeError&) {
        // "modules" holds another shape than an object; the document must stay as it was.
        if (!stored->contains("modules") || stored->at("modules").is_object()) __builtin_trap();
    }

    edited = doc;
    edited.retainUploads({});
    after = written(edited);
    if (stored->contains("attachment_uploads")) requireRestKept(*stored, after, "attachment_uploads");

    // The copies share their parts with the original, which no edit may have reached.
    if (doc.toJson() != expected) __builtin_trap();
    return 0;
}
