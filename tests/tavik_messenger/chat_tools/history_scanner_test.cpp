// The history scanner against scripted history pages: the order it visits conversations in, when a
// conversation is done, what it counts and matches, and how a cancelled or failed step leaves it.
#include "tavik_messenger/chat_tools/history_scanner.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "tavik_messenger/l10n/l10n.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// Steps a HistoryScanner with next() and compares what it asked for and what it kept. The scanner
// gets two callbacks from FakeHistory: one answers pages of a conversation, the other turns a
// message into its text. The chat id given here is the key under which the fake stores that
// conversation's messages and logs its requests. Both callbacks hold a plain pointer to the fake,
// so a test declares the FakeHistory before the scanner and keeps it alive until the last step has
// ended.
ChatEntry chat(const std::string& id) {
    ChatEntry entry;
    entry.chatId = id;
    entry.peer = "peer-" + id;
    entry.mode = "cloud";
    return entry;
}

// The type and text sit in a nested content object, while the sequence that paging relies on is at
// the top level.
bj::object message(std::int64_t sequence, const std::string& type, const std::string& text = {}) {
    bj::object content{{"content_type", type}, {"text", text}};
    return bj::object{{"sequence", sequence}, {"sender_id", "alice"}, {"content", content}};
}

// A scripted server: each conversation holds its messages in ascending sequence and answers a page of
// `pageSize` below `before` (or the newest page), like the real history route.
struct FakeHistory {
    std::map<std::string, std::vector<bj::object>> messages;
    std::size_t pageSize = 2;
    // When set, a request for older messages gets the newest page again, with hasMore still
    // computed from the whole list.
    bool ignoreBefore = false;
    std::set<std::string> failing;  // chat ids whose next request fails
    // Closing the gate holds a request between being logged and being answered, which lets a test
    // act while a step is under way.
    std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
    std::vector<std::string> requests;  // "id" or "id<before"
    std::set<std::string> unreadable;   // texts whose inspection fails

    HistoryScanner::FetchPage fetch() {
        // The lambda is no coroutine itself. It passes the pointer and the arguments on to a
        // static one, whose frame keeps its own copies, so a suspended page does not depend on the
        // lambda's captures still existing.
        return [this](ChatEntry conversation, std::optional<std::int64_t> before) {
            return page(this, std::move(conversation), before);
        };
    }
    static QCoro::Task<HistoryPage> page(FakeHistory* self, ChatEntry conversation,
                                         std::optional<std::int64_t> before) {
        // Logged before the wait and before the failure, so requests that fail or are cancelled
        // are counted as well.
        self->requests.push_back(conversation.chatId + (before ? "<" + std::to_string(*before) : ""));
        auto waiting = self->gate->wait();
        co_await std::move(waiting);
        // erase() reports the id as present and removes it in the same call, so a conversation
        // fails once and the retry is answered.
        if (self->failing.erase(conversation.chatId) > 0) throw ConnectionError("offline");
        const auto& all = self->messages[conversation.chatId];
        std::vector<bj::object> below;
        for (const bj::object& item : all)
            if (self->ignoreBefore || !before || item.at("sequence").to_number<std::int64_t>() < *before)
                below.push_back(item);
        HistoryPage answer;
        // The page is the tail of what lies below `before`. With sequences 1 to 4 and a page size
        // of 2, the first request has first = 2 and returns 3 and 4 with hasMore set; the request
        // below 3 has first = 0 and returns 1 and 2 as the last page.
        const std::size_t first = below.size() > self->pageSize ? below.size() - self->pageSize : 0;
        answer.messages.assign(below.begin() + static_cast<std::ptrdiff_t>(first), below.end());
        answer.hasMore = first > 0;
        co_return answer;
    }
    HistoryScanner::Inspect inspect() {
        return [this](bj::object item) { return read(this, std::move(item)); };
    }
    static QCoro::Task<QString> read(FakeHistory* self, bj::object item) {
        const std::string text(item.at("content").at("text").as_string());
        // A failure here belongs to one message. The scanner is expected to count it and go on,
        // unlike a failed page, which ends the step with an exception.
        if (self->unreadable.contains(text)) throw std::runtime_error("locked");
        co_return QString::fromStdString(text);
    }
};

std::shared_ptr<HistoryScanner> scanner(FakeHistory& history, std::vector<ChatEntry> chats, QString query,
                                        bool media = false, HistoryScanner::Visible visible = nullptr) {
    // Without a filter from the test, every message counts as visible.
    if (!visible) visible = [](const bj::object&) { return true; };
    return HistoryScanner::create(std::move(chats), history.inspect(), history.fetch(), media,
                                  std::move(query), std::move(visible));
}

std::vector<QString> texts(const HistoryScanner& scan) {
    std::vector<QString> out;
    for (const HistoryHit& hit : scan.hits()) out.push_back(hit.text);
    return out;
}

TEST(HistoryScanner, VisitsConversationsInTurnOnePagePerTurn) {
    FakeHistory history;
    // Three conversations of four messages at two per page make two rounds of three requests, 12
    // messages in all.
    for (const std::string id : {"a", "b", "c"})
        for (int seq = 1; seq <= 4; ++seq) history.messages[id].push_back(message(seq, "text/plain", id));
    auto scan = scanner(history, {chat("a"), chat("b"), chat("c")}, "");

    test::runTask(scan->next());
    EXPECT_EQ(history.requests, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(scan->hasMore());
    test::runTask(scan->next());
    // The second round asks below 3, the lowest sequence of each first page, and only after every
    // conversation has had its first turn.
    EXPECT_EQ(history.requests, (std::vector<std::string>{"a", "b", "c", "a<3", "b<3", "c<3"}));
    EXPECT_FALSE(scan->hasMore());
    EXPECT_EQ(scan->scanned(), 12);
    ASSERT_EQ(scan->hits().size(), 12u);
    // Newest first within a page, as the history reads from the end.
    EXPECT_EQ(scan->hits()[0].sequence(), 4);
    EXPECT_EQ(scan->hits()[1].sequence(), 3);
}

TEST(HistoryScanner, ServerIgnoringBeforeEndsTheConversationWithoutCountingTwice) {
    FakeHistory history;
    // The second answer brings 3 and 4 again and still claims that more exists. Trusting hasMore
    // alone would ask for ever, so the scanner has to end the conversation when a page holds
    // nothing older.
    history.ignoreBefore = true;
    for (int seq = 1; seq <= 4; ++seq) history.messages["a"].push_back(message(seq, "text/plain", "x"));
    auto scan = scanner(history, {chat("a")}, "x");
    test::runTask(scan->next());
    EXPECT_EQ(history.requests, (std::vector<std::string>{"a", "a<3"}));
    EXPECT_FALSE(scan->hasMore());
    // Only 3 and 4 were ever delivered. They are counted once although both pages carried them.
    EXPECT_EQ(scan->scanned(), 2);
    EXPECT_EQ(scan->hits().size(), 2u);
}

TEST(HistoryScanner, MatchesAndSkips) {
    struct Case {
        const char* name;
        bool media;
        QString query;
        std::vector<QString> expected;
        int scanned;
        int failed;
    };
    // Sequences, newest first: 8 voice, 7 file (name "Report.PDF"), 6 unreadable, 5 link text,
    // 4 plain text, 3 moderated, 2 metadata only, 1 below the deletion mark.
    const std::vector<Case> cases{
        {"capital query matches small letters", false, "HELLO", {"hello world"}, 5, 1},
        {"empty query lists every readable text",
         false,
         "",
         {"see https://Example.org", "hello world"},
         5,
         1},
        {"no match", false, "absent", {}, 5, 1},
        {"media: files, voice and links",
         true,
         "",
         // The post as its bubble shows it: the address written in capitals gets its normal form beside it.
         {l10n::tr("tools_voice"), "Report.PDF", "see HTTPS://example.org (https://example.org)"},
         5,
         1},
        {"media: voice only when the query is part of its text",
         true,
         l10n::tr("tools_voice").left(3),
         {l10n::tr("tools_voice")},
         5,
         1},
        {"media: file by name", true, "report", {"Report.PDF"}, 5, 1},
    };
    for (const Case& c : cases) {
        FakeHistory history;
        // Larger than the list, so a single step sees all eight messages.
        history.pageSize = 20;
        auto& list = history.messages["a"];
        // This text and the next two contain "hello" as well, so the capital query would list them
        // if the skipping did not work.
        list.push_back(message(1, "text/plain", "hello hidden"));
        list.push_back(message(2, "text/plain", "hello meta"));
        list.back()["metadata_only"] = true;
        list.push_back(message(3, "text/plain", "hello moderated"));
        list.back()["moderated"] = true;
        list.push_back(message(4, "text/plain", "hello world"));
        list.push_back(
            message(5, "text/markdown", c.media ? "see HTTPS://example.org" : "see https://Example.org"));
        list.push_back(message(6, "text/plain", "hello locked"));
        list.push_back(message(7, "application/vnd.file+json", "Report.PDF"));
        // The stored text must not show up: a voice message is listed and searched under its
        // translated label.
        list.push_back(message(8, "audio/voice", "ignored"));
        history.unreadable.insert("hello locked");
        // Stands for the deletion mark: sequence 1 is below it, everything later is visible.
        HistoryScanner::Visible visible = [](const bj::object& item) {
            return item.at("sequence").to_number<std::int64_t>() > 1;
        };
        auto scan = scanner(history, {chat("a")}, c.query.trimmed(), c.media, visible);
        test::runTask(scan->next());
        EXPECT_EQ(texts(*scan), c.expected) << c.name;
        EXPECT_EQ(scan->scanned(), c.scanned) << c.name;
        EXPECT_EQ(scan->failed(), c.failed) << c.name;
    }
}

// Markdown posts are searched and listed as they are displayed, not as their source: a reply's quote
// line and escapes are no part of what the user reads; a plain text is taken as it is.
TEST(HistoryScanner, MarkdownPostsAreComparedAndShownAsDisplayed) {
    // The source holds a quoted link line, an escaped full stop in the quote, a blank line and an
    // escaped address. As displayed, the quote signs, the link target and the backslashes are
    // gone, and one line break separates the quote from the text.
    const std::string reply = "> [\xE2\x86\xAA alice](#tavik-message-1)\n> test\\.\n\nwrite to a@b\\.co";
    const QString shown = QString::fromUtf8("\xE2\x86\xAA alice\ntest.\nwrite to a@b.co");
    struct Case {
        const char* query;
        std::vector<QString> expected;
    };
    // "alice" is the link's label and matches, "tavik-message" occurs only in its target and does
    // not. The escaped address is not found in the Markdown post, whereas a backslash in the plain
    // text is a real character and is found.
    const Case cases[] = {
        {"a@b.co", {shown}},   {"test.", {shown}}, {"alice", {shown}},
        {"tavik-message", {}}, {"a@b\\.co", {}},   {"a\\.b", {"plain a\\.b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        FakeHistory history;
        history.messages["a"].push_back(message(1, "text/plain", "plain a\\.b"));
        // The charset parameter after the type must not keep the post from being treated as
        // Markdown.
        history.messages["a"].push_back(message(2, "text/markdown; charset=utf-8", reply));
        auto scan = scanner(history, {chat("a")}, QString::fromStdString(c.query));
        test::runTask(scan->next());
        EXPECT_EQ(texts(*scan), c.expected);
    }
}

TEST(HistoryScanner, UnreadableFileNameKeepsTheFileText) {
    FakeHistory history;
    history.messages["a"].push_back(message(1, "application/vnd.file+json", "secret.bin"));
    // The inspection that fails is the one for the file's name. Unlike an unreadable text, which
    // is dropped, the file is still listed, under the generic file label, and counted as failed.
    history.unreadable.insert("secret.bin");
    auto scan = scanner(history, {chat("a")}, "", true);
    test::runTask(scan->next());
    EXPECT_EQ(texts(*scan), (std::vector<QString>{l10n::tr("tools_file")}));
    EXPECT_EQ(scan->failed(), 1);
}

TEST(HistoryScanner, StopsAtTheHitLimit) {
    FakeHistory history;
    history.pageSize = 50;
    // At 50 messages a page, 20 pages give 1000 hits, from sequence 1100 down to 101. The
    // remaining 100 messages also match but are not requested.
    for (int seq = 1; seq <= 1100; ++seq) history.messages["a"].push_back(message(seq, "text/plain", "m"));
    auto scan = scanner(history, {chat("a")}, "m");
    while (scan->hasMore()) test::runTask(scan->next());
    EXPECT_EQ(scan->hits().size(), HistoryScanner::kMaxHits);
    EXPECT_EQ(scan->hits().back().sequence(), 101);
    EXPECT_EQ(history.requests.size(), 20u);
}

TEST(HistoryScanner, FailedPageIsFetchedAgainAndSeenMessagesPassedOver) {
    FakeHistory history;
    for (int seq = 1; seq <= 4; ++seq) history.messages["a"].push_back(message(seq, "text/plain", "a"));
    for (int seq = 1; seq <= 2; ++seq) history.messages["b"].push_back(message(seq, "text/plain", "b"));
    // The first step gets the page of "a" and then throws at "b".
    history.failing.insert("b");
    auto scan = scanner(history, {chat("a"), chat("b")}, "");
    EXPECT_THROW(test::runTask(scan->next()), ConnectionError);
    EXPECT_EQ(scan->hits().size(), 2u);  // the first page of "a" stays
    test::runTask(scan->next());
    // The next step goes on with the second page of "a" and asks "b" for its newest page again,
    // because the failed request gave it no position. That makes 4 + 2 messages, none counted
    // twice.
    EXPECT_EQ(history.requests, (std::vector<std::string>{"a", "b", "a<3", "b"}));
    EXPECT_FALSE(scan->hasMore());
    EXPECT_EQ(scan->scanned(), 6);
    EXPECT_EQ(scan->hits().size(), 6u);
}

TEST(HistoryScanner, MalformedContentFailsTheStep) {
    FakeHistory history;
    // The content is a string where an object is expected. Such a message fails the whole step
    // instead of adding to failed(), and the conversation stays unfinished.
    history.messages["a"].push_back(bj::object{{"sequence", 1}, {"content", "text"}});
    auto scan = scanner(history, {chat("a")}, "");
    EXPECT_THROW(test::runTask(scan->next()), FormatError);
    EXPECT_TRUE(scan->hasMore());

    FakeHistory unsequenced;
    // Here the sequence is a string. Paging depends on it as a number, so it is rejected rather
    // than converted.
    unsequenced.messages["a"].push_back(bj::object{{"sequence", "1"}});
    auto other = scanner(unsequenced, {chat("a")}, "");
    EXPECT_THROW(test::runTask(other->next()), FormatError);
}

TEST(HistoryScanner, CancelledStepDropsItsPage) {
    FakeHistory history;
    for (int seq = 1; seq <= 4; ++seq) history.messages["a"].push_back(message(seq, "text/plain", "a"));
    // With the gate closed, next() stops inside its first request, so the cancel below arrives in
    // the middle of a step.
    history.gate->close();
    auto scan = scanner(history, {chat("a")}, "");
    auto stepping = scan->next();
    std::weak_ptr<HistoryScanner> watched = scan;
    scan->cancel();
    // This was the test's last strong reference; the weak one only observes.
    scan.reset();
    EXPECT_FALSE(watched.expired());  // the running step keeps it
    history.gate->open();
    test::runTask(std::move(stepping));
    // Once the step has ended nothing holds the scanner any more. Four messages at two per page
    // would have needed a second request, so the single one shows that the step stopped after the
    // cancel.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(history.requests.size(), 1u);
}

TEST(HistoryScanner, NoConversationsHasNothingMore) {
    FakeHistory history;
    // With no conversations the scanner is finished from the start, and next() must still
    // complete, without sending a request.
    auto scan = scanner(history, {}, "x");
    EXPECT_FALSE(scan->hasMore());
    test::runTask(scan->next());
    EXPECT_TRUE(history.requests.empty());
}

}  // namespace
}  // namespace tavik
