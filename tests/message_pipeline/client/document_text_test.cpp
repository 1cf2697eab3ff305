#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "message_pipeline/client/client_document.h"
#include "message_pipeline/client/document_text.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

// The account writer builds a document's text on the loop, but reads its parts (and so serialises the values
// nobody serialised before) on a worker, while the loop may ask the same values for their text.
TEST(DocumentTextTest, ValuesGetTheirTextWhereThePartsAreReadAndShareIt) {
    const FrozenJson message(boost::json::object{{"id", "m1"}, {"text", "a \"quoted\"\nline"}});
    const FrozenJson unread(boost::json::array{1, 2.5, nullptr, "x"});

    DocumentText text;
    text.append("{\"messages\":[");
    text.append(message);
    text.append(",");
    text.append(unread);
    text.append("],\"kept\":");
    text.append(std::make_shared<const std::string>("true"));

    std::string onWorker;
    std::string onLoop;
    std::thread worker([&] { onWorker = text.joined(); });
    onLoop = message.text();
    worker.join();

    EXPECT_EQ(onWorker,
              R"({"messages":[{"id":"m1","text":"a \"quoted\"\nline"},[1,2.5E0,null,"x"]],"kept":true)");
    EXPECT_EQ(onLoop, R"({"id":"m1","text":"a \"quoted\"\nline"})");
    // The value's text is made once and shared, not copied into the document.
    EXPECT_EQ(text.parts()[1].get(), &message.text());

    // Parts added after the first reading join the rest.
    text.append(",\"last\":");
    text.append(FrozenJson(boost::json::value(7)));
    text.append("}");
    const std::string whole = text.joined();
    EXPECT_TRUE(whole.ends_with(R"(,"kept":true,"last":7})")) << whole;
    EXPECT_EQ(json::parseObject(whole).size(), 3u);
    EXPECT_EQ(text.size(), whole.size());
}

// A whole document's text, as its writer reads it: the same as the compact text of its object.
TEST(DocumentTextTest, ADocumentsTextIsItsCompactJson) {
    const auto object = json::parseObject(
        R"({"version":1,"cursor":3,"outbox":[],"messages":[{"id":"a"},{"id":"b"}],"user_id":"alice",)"
        R"("modules":{"otp-v1":{"pads":{}}},"other":[null]})");
    const ClientDocument document = ClientDocument::fromObject(object);
    std::string onWorker;
    std::thread worker([text = document.text(), &onWorker] { onWorker = text.joined(); });
    worker.join();
    EXPECT_EQ(onWorker, json::compact(object));
}

}  // namespace
}  // namespace tavik
