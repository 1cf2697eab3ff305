#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "message_pipeline/client/client_document.h"
#include "message_pipeline/client/document_text.h"
#include "message_pipeline/core/json.h"

namespace tavik {
namespace {

// The account writer builds a document's text on the loop and writes it on a worker, which serialises the
// values then, while the loop may read or serialise the same values.
TEST(DocumentTextTest, ValuesAreSerialisedWhereTheTextIsWritten) {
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

    // Parts added after the first writing join the rest.
    text.append(",\"last\":");
    text.append(FrozenJson(boost::json::value(7)));
    text.append("}");
    const std::string whole = text.joined();
    EXPECT_TRUE(whole.ends_with(R"(,"kept":true,"last":7})")) << whole;
    EXPECT_EQ(json::parseObject(whole).size(), 3u);
}

// A large text reaches the sink in bounded pieces that join to the whole, also across a value larger than
// one piece and a shared part larger than one piece; a large value's kept text goes out without a copy.
TEST(DocumentTextTest, TheTextIsWrittenInBoundedPieces) {
    DocumentText text;
    text.append("[");
    std::string expected = "[";
    for (int i = 0; i < 3000; ++i) {
        const boost::json::object message{{"id", "m" + std::to_string(i)}, {"body", std::string(200, 'b')}};
        text.append(i % 2 == 0 ? FrozenJson::packed(message) : FrozenJson(boost::json::value(message)));
        text.append(",");
        expected += json::compact(message) + ",";
    }
    const std::string big(DocumentText::kChunk * 2, 'x');
    const FrozenJson large{boost::json::value(big)};
    text.append(large);
    text.append(",");
    text.append(std::make_shared<const std::string>("\"" + big + "\""));
    text.append("]");
    expected += "\"" + big + "\",\"" + big + "\"]";

    std::string written;
    std::size_t pieces = 0, largest = 0;
    bool sharedLarge = false;
    text.writeTo([&](std::string_view piece) {
        ++pieces;
        sharedLarge = sharedLarge || piece.data() == large.sharedText()->data();
        largest = std::max(largest, piece.size());
        written += piece;
    });
    EXPECT_EQ(written, expected);
    EXPECT_GT(pieces, 3u) << "the text was gathered whole before writing";
    EXPECT_TRUE(sharedLarge) << "the large value's text was copied";
    EXPECT_EQ(FrozenJson::packed(boost::json::value(big)).sharedText(), nullptr) << "a packed value keeps a text";
    // A piece holds at most one value or part beyond the chunk size.
    EXPECT_LE(largest, DocumentText::kChunk + big.size() + 2);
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
