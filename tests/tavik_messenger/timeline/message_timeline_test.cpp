// The message timeline on real widgets against the local server: where a conversation opens, paging older
// history without moving what the user reads, following new messages, read marks and anchored openings.
// Entries are drawn by a stand-in item view (a plain label), not by the message bubble.
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devserver/fault.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/json.h"
#include "support/dialog_window.h"
#include "support/fill.h"
#include "support/widget_driver.h"
#include "tavik_messenger/api/devserver_fixture.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/timeline/history_page.h"
#include "tavik_messenger/timeline/message_timeline.h"
#include "tavik_messenger/timeline/timeline_item.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace bj = boost::json;
using test::runTask;
using test::waitUntil;

constexpr int kWidth = 560;
constexpr int kHeight = 640;

std::string clientId(std::int64_t sequence) {
    char text[33];
    std::snprintf(text, sizeof text, "%032lld", static_cast<long long>(sequence));
    return text;
}

// A stand-in for the bubble: the message's sequence and a text whose length varies, so that entries differ
// in height and the estimates of unbuilt entries are wrong until measured.
QWidget* standInItem(const bj::object& message, bool pending) {
    const auto sequence = json::optionalInt(message, "sequence");
    const bool own = json::textOf(message, "sender_id") == "alice";
    QString text = pending ? QStringLiteral("(pending) ") : QStringLiteral("#%1 ").arg(sequence.value_or(0));
    text += QString::fromStdString(json::stringOf(message, "text"));
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setObjectName("standIn");
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; padding: 8px 12px; "
                                        "margin: 2px %2px 2px %3px; }")
                             .arg(own ? "#DDE1FF" : "#E2E1EC")
                             .arg(own ? 0 : 96)
                             .arg(own ? 96 : 0));
    return label;
}

class MessageTimelineTest : public test::DevServerTest {
public:
    static void SetUpTestSuite() { test::prepareScreens(); }

protected:
    void SetUp() override {
        DevServerTest::SetUp();
        transport = std::shared_ptr<ApiTransport>(signedIn("alice").release());
        signedIn("bob");
        signedIn("carol");
    }

    void TearDown() override {
        window.reset();
        test::settle(20);
        if (l10n::language() != "en") runTask(l10n::selectLanguage("en"));
        DevServerTest::TearDown();
    }

    // Stores a message straight in the server's state; a long text every seventh one.
    std::int64_t add(const std::string& sender, const std::string& recipient, const std::string& content = {}) {
        const std::int64_t sequence = server_.state().nextSequence();
        // Half an hour apart, ending about now: a few days, so day chips come and go.
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs((sequence - 600) * 1800);
        std::string text = content;
        if (text.empty()) {
            text = sequence % 7 == 0 ? "a longer message that wraps over more than one line of the timeline, "
                                       "so that its entry is taller than the others around it"
                                     : "message";
        }
        bj::object record{{"id", "m" + clientId(sequence)},
                          {"sequence", sequence},
                          {"sender_id", sender},
                          {"recipient_id", recipient},
                          {"chat_id", nullptr},
                          {"client_message_id", clientId(sequence)},
                          {"content", bj::object{{"version", 1},
                                                 {"content_type", "text/plain"},
                                                 {"body", "aGk="},
                                                 {"transforms", bj::array{}}}},
                          {"created_at", when.toString(Qt::ISODateWithMs).toStdString()},
                          {"text", text}};
        server_.state().storeMessage(std::move(record));
        return sequence;
    }

    void conversation(int count) {
        for (int i = 0; i < count; ++i) add(i % 3 == 0 ? "alice" : "bob", i % 3 == 0 ? "bob" : "alice");
    }

    // The server forgets its messages and holds a new conversation of `count`.
    void startOver(int count) {
        server_.state().forgetMessages();
        changes = 0;
        conversation(count);
    }

    // A message from bob with a body of `size` bytes; returns the account's record of it, which holds no
    // content when it is too large to keep.
    bj::object addLarge(std::size_t size) {
        add("bob", "alice");
        bj::object& stored = server_.state().messages.back();
        stored["content"].as_object()["body"] = std::string(size, 'x');
        bj::object kept = stored;
        kept.erase("content");
        kept["refused"] = "too_large";
        return kept;
    }

    TimelineParams params() {
        TimelineParams p;
        p.transport = transport;
        p.peerId = "bob";
        p.lastSequence = static_cast<std::int64_t>(server_.state().messages.size());
        p.itemBuilder = standInItem;
        p.onChanged = [this] { ++changes; };
        p.onReadThrough = [this](std::int64_t sequence) { reports.push_back(sequence); };
        p.onPage = [this](std::vector<bj::object> page) -> QCoro::Task<void> {
            pages.push_back(page.size());
            return noop();
        };
        return p;
    }
    static QCoro::Task<void> noop() { co_return; }

    MessageTimeline* open(TimelineParams p) {
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        timeline = new MessageTimeline(std::move(p), window.get());
        column->addWidget(timeline);
        test::showAt(window.get(), kWidth, kHeight);
        EXPECT_TRUE(waitUntil([this] { return changes > 0 && !timeline->loading(); }));
        test::settle(20);
        return timeline;
    }

    TimelineItem* item(std::int64_t sequence) const { return timeline->itemFor(clientId(sequence)); }
    int viewportHeight() const { return timeline->viewport()->height(); }

    // The built entry under a point of the viewport, by sequence; 0 when none.
    std::int64_t sequenceAt(QPoint point) const {
        for (auto* entry : timeline->viewport()->findChildren<TimelineItem*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (entry->isVisible() && entry->geometry().contains(point)) return entry->property("sequence").toLongLong();
        }
        return 0;
    }

    void wheel(int steps) {
        const QPoint at(timeline->viewport()->width() / 2, timeline->viewport()->height() / 2);
        QWheelEvent event(at, timeline->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(timeline->viewport(), &event);
    }

    void shoot(const QString& name) {
        test::settle(30);
        test::screenshot(window.get(), name + "-" + QString::fromStdString(l10n::language()));
    }

    std::shared_ptr<ApiTransport> transport;
    std::unique_ptr<QWidget> window;
    MessageTimeline* timeline = nullptr;
    int changes = 0;
    std::vector<std::int64_t> reports;
    std::vector<std::size_t> pages;
};

TEST_F(MessageTimelineTest, OpensAtTheFirstUnreadMessageOrTheLatestFive) {
    conversation(500);
    struct Case {
        const char* name;
        bool hasUnread;
        std::int64_t center, first, last;
        bool newer;
    };
    const Case cases[] = {
        {"unread from 421", true, 421, 416, 450, true},
        {"nothing unread", false, 496, 496, 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        pages.clear();
        TimelineParams p = params();
        p.readThrough = 420;
        p.hasUnread = c.hasUnread;
        p.unreadCount = c.hasUnread ? 80 : 0;
        p.unreadCursor = 420;
        open(std::move(p));

        EXPECT_EQ(timeline->entryCount(), static_cast<std::size_t>(c.last - c.first + 1));
        // The center entry stands at the top of the viewport, the read ones above it.
        ASSERT_NE(item(c.center), nullptr);
        EXPECT_EQ(item(c.center)->geometry().top(), 0);
        // The divider is made only where it shows.
        auto* divider = test::find<QLabel>(item(c.center), "timeline.unreadDivider");
        EXPECT_EQ(divider != nullptr && divider->isVisible(), c.hasUnread);
        if (c.first < c.center) {
            // Entries off screen are built a few per turn of the event loop.
            ASSERT_TRUE(waitUntil([&] { return item(c.center - 1) != nullptr; }));
            EXPECT_EQ(item(c.center - 1)->geometry().bottom() + 1, 0);
        }
        // Every fetched page went through the page handler first.
        EXPECT_EQ(pages.size(), c.hasUnread ? 2u : 1u);
        // More unread messages on the server: the jump button shows, with the count.
        ASSERT_TRUE(
            waitUntil([&] { return test::need(timeline, "jump-to-latest")->isVisible() == c.newer; }));
        if (c.newer) {
            EXPECT_EQ(test::need<QLabel>(timeline, "timeline-unread-count")->text(), "80");
            shoot("timeline-first-unread");
            runTask(l10n::selectLanguage("hi"));
            shoot("timeline-first-unread");
            runTask(l10n::selectLanguage("en"));
        }
    }
}

// A conversation read to its end opens at its end, also when its last messages are taller than the window
// and their heights are only known once built, and shows no jump button there. Scrolled back, the button
// (a filled button, not a bare icon) stands in a band under the list, where it covers no entry.
TEST_F(MessageTimelineTest, AReadConversationOpensAtItsEndAndTheJumpButtonCoversNoEntry) {
    conversation(40);
    std::string tall;
    for (int i = 0; i < 90; ++i) tall += "words ";
    std::int64_t last = 0;
    for (int i = 0; i < 5; ++i) last = add(i % 2 == 0 ? "bob" : "alice", i % 2 == 0 ? "alice" : "bob", tall);
    TimelineParams p = params();
    p.readThrough = last;
    open(std::move(p));
    auto* jump = test::need<QToolButton>(timeline, "jump-to-latest");
    ASSERT_TRUE(waitUntil([&] { return timeline->remainingBelow() == 0 && item(last) != nullptr; }));
    test::settle(20);
    EXPECT_EQ(timeline->remainingBelow(), 0);
    EXPECT_EQ(item(last)->geometry().bottom() + 1, viewportHeight()) << "the last message ends the view";
    EXPECT_FALSE(jump->isVisible()) << "no jump button at the end";
    shoot("timeline-read-opens-at-end");

    wheel(3);
    ASSERT_TRUE(waitUntil([&] { return jump->isVisible(); }));
    test::settle(10);
    EXPECT_GT(timeline->remainingBelow(), 200);
    EXPECT_FALSE(jump->geometry().intersects(timeline->viewport()->geometry())) << "the button covers an entry";
    EXPECT_TRUE(timeline->rect().contains(jump->geometry()));
    EXPECT_EQ(test::fillOf(jump).rgb(), QColor::fromRgb(ui::currentTheme().colors.primaryContainer).rgb());
    shoot("timeline-jump-button");

    test::click(jump);
    ASSERT_TRUE(waitUntil([&] { return timeline->remainingBelow() == 0 && !jump->isVisible(); }));
    test::settle(10);
    EXPECT_EQ(timeline->viewport()->geometry().bottom(), timeline->contentsRect().bottom())
        << "the band goes with the button";
}

// An own message shown while it waits in the outbox has no time yet; once the server has it, it is dated like
// any other: today's chip stands over it, and the next message of the same day gets none.
TEST_F(MessageTimelineTest, AnAcknowledgedOwnMessageGetsItsDayAndTheNextOneNoSecondChip) {
    open(params());
    ASSERT_EQ(timeline->entryCount(), 0u);
    const auto chipShown = [&](const std::string& identity) {
        TimelineItem* entry = timeline->itemFor(identity);
        auto* chip = entry != nullptr ? test::find<QLabel>(entry, "timeline.dayChip") : nullptr;
        return chip != nullptr && chip->isVisibleTo(entry);
    };

    const std::string own = clientId(1);
    bj::object outbox{{"sender_id", "alice"}, {"recipient_id", "bob"}, {"client_message_id", own},
                      {"content", bj::object{{"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="},
                                             {"transforms", bj::array{}}}}};
    TimelineParams waiting = params();
    waiting.pending = sharedMessages({outbox});
    timeline->update(std::move(waiting));
    ASSERT_TRUE(waitUntil([&] { return timeline->itemFor(own) != nullptr; }));
    EXPECT_FALSE(chipShown(own));

    // The server's record of it, dated now, as the acknowledgement stores it.
    add("alice", "bob", "sent");
    server_.state().messages.back()["created_at"] =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    TimelineParams acknowledged = params();
    acknowledged.messages = sharedMessages(server_.state().messages);
    timeline->update(std::move(acknowledged));
    ASSERT_TRUE(waitUntil([&] { return chipShown(own); })) << "the acknowledged message has no day chip";

    add("bob", "alice", "answer");
    server_.state().messages.back()["created_at"] =
        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    TimelineParams answered = params();
    answered.messages = sharedMessages(server_.state().messages);
    timeline->update(std::move(answered));
    ASSERT_TRUE(waitUntil([&] { return item(2) != nullptr && !timeline->loading(); }));
    test::settle(20);
    EXPECT_TRUE(chipShown(own));
    EXPECT_FALSE(chipShown(clientId(2))) << "a second chip for the same day";
    ASSERT_NE(timeline->itemFor(own), nullptr);
    EXPECT_LT(timeline->itemFor(own)->geometry().top(), item(2)->geometry().top());
    shoot("timeline-own-message-dated");
}

TEST_F(MessageTimelineTest, PagingUpKeepsTheEntryUnderThePointerInPlace) {
    conversation(500);
    TimelineParams p = params();
    p.readThrough = 420;
    p.hasUnread = true;
    p.unreadCursor = 420;
    open(std::move(p));
    const QPoint pointer(timeline->viewport()->width() / 2, timeline->viewport()->height() / 2);

    int olderPages = 0;
    for (int step = 0; step < 3000 && item(1) == nullptr; ++step) {
        const std::size_t before = timeline->entryCount();
        wheel(1);
        if (!timeline->loading()) {
            test::settle(1);
            continue;
        }
        // An older page is on its way: whatever is under the pointer now must stay there when it lands.
        const std::int64_t under = sequenceAt(pointer);
        ASSERT_NE(under, 0);
        const int top = item(under)->geometry().top();
        ASSERT_TRUE(waitUntil([&] { return timeline->entryCount() > before && !timeline->loading(); }));
        test::settle(5);
        ASSERT_NE(item(under), nullptr);
        EXPECT_EQ(item(under)->geometry().top(), top) << "entry " << under;
        ++olderPages;
    }
    // All the way to the first message, thirty at a time, with no duplicates on the way.
    ASSERT_NE(item(1), nullptr);
    EXPECT_EQ(timeline->entryCount(), 450u);
    EXPECT_EQ(olderPages, 14);
    // Far-away entries are not kept as views.
    EXPECT_LT(timeline->builtItems(), 80u);
    // At the very top, the first message opens with its day.
    for (int step = 0; step < 50 && timeline->verticalScrollBar()->value() > 0; ++step) wheel(1);
    test::settle(20);
    EXPECT_EQ(item(1)->geometry().top(), 0);
    auto* chip = test::find<QLabel>(item(1), "timeline.dayChip");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisible());
    shoot("timeline-oldest");
    runTask(l10n::selectLanguage("hi"));
    shoot("timeline-oldest");
}

// Entry views grow once they have decoded their content: the layout follows without moving what is read.
TEST_F(MessageTimelineTest, EntriesThatChangeHeightMoveNothingOnScreenAboveThem) {
    conversation(500);
    TimelineParams p = params();
    p.readThrough = 420;
    p.hasUnread = true;
    open(std::move(p));
    ASSERT_EQ(item(421)->geometry().top(), 0);
    const QString decoded = QStringLiteral("a decoded text that is much longer than the placeholder was, long "
                                           "enough to take several lines of the timeline at this width, and more");
    for (const std::int64_t sequence : {418, 424}) {
        SCOPED_TRACE(sequence);
        ASSERT_TRUE(waitUntil([&] { return item(sequence) != nullptr && item(sequence + 1) != nullptr; }));
        auto* view = qobject_cast<QLabel*>(item(sequence)->view());
        ASSERT_NE(view, nullptr);
        const int before = item(sequence)->height();
        const int below = item(sequence + 1)->geometry().top();
        view->setText(decoded);
        ASSERT_TRUE(waitUntil([&] { return item(sequence)->height() > before; }));
        test::settle(10);
        // The entry at the top of the viewport stays; the entries below the grown one move down with it.
        EXPECT_EQ(item(421)->geometry().top(), 0);
        EXPECT_EQ(item(sequence)->geometry().bottom() + 1, item(sequence + 1)->geometry().top());
        if (sequence > 421) {
            EXPECT_EQ(item(sequence + 1)->geometry().top(), below + item(sequence)->height() - before);
        }
    }
}

TEST_F(MessageTimelineTest, NewMessagesScrollInOnlyWhileFollowingTheEnd) {
    conversation(500);
    open(params());
    ASSERT_EQ(timeline->remainingBelow(), 0);

    // At the end: each arrival comes into view, also once the list is taller than the viewport.
    for (int i = 0; i < 12; ++i) {
        const std::int64_t sequence = add("bob", "alice");
        TimelineParams p = params();
        timeline->update(std::move(p));
        ASSERT_TRUE(waitUntil([&] {
            return item(sequence) != nullptr && timeline->remainingBelow() == 0 &&
                   item(sequence)->geometry().bottom() < viewportHeight();
        })) << "arrival " << sequence;
    }
    EXPECT_FALSE(test::need(timeline, "jump-to-latest")->isVisible());

    // Scrolled back: an arrival leaves what is on screen alone and offers the way down instead.
    wheel(5);
    test::settle(20);
    ASSERT_TRUE(waitUntil([&] { return !timeline->loading(); }));
    ASSERT_GT(timeline->remainingBelow(), 200);
    const QPoint pointer(timeline->viewport()->width() / 2, 20);
    const std::int64_t under = sequenceAt(pointer);
    ASSERT_NE(under, 0);
    const int top = item(under)->geometry().top();
    const std::int64_t sequence = add("bob", "alice");
    timeline->update(params());
    ASSERT_TRUE(waitUntil([&] { return item(sequence) != nullptr; }));
    test::settle(20);
    EXPECT_EQ(item(under)->geometry().top(), top);
    EXPECT_GT(item(sequence)->geometry().top(), viewportHeight());
    EXPECT_TRUE(test::need(timeline, "jump-to-latest")->isVisible());
    shoot("timeline-scrolled-back");

    // The jump button goes to the end.
    test::click(test::find(timeline, "jump-to-latest"));
    ASSERT_TRUE(waitUntil([&] { return timeline->remainingBelow() == 0; }));
    EXPECT_LT(item(sequence)->geometry().bottom(), viewportHeight());
}

// A newer page that repeats what is shown already (a server that counts "after" inclusively) adds only
// what is new.
TEST_F(MessageTimelineTest, ANewerPageAddsOnlyWhatIsNotShownYet) {
    conversation(10);
    open(params());
    const std::size_t shown = timeline->entryCount();
    const std::int64_t sequence = add("bob", "alice");
    const auto& messages = server_.state().messages;
    const bj::object page{{"messages", bj::array{messages[sequence - 2], messages[sequence - 1]}},
                          {"has_more", false}};
    server_.injectFault("/api/v1/history",
                        devserver::Fault::reply(200, QByteArray::fromStdString(json::compact(page))));
    timeline->update(params());
    ASSERT_TRUE(waitUntil([&] { return item(sequence) != nullptr && !timeline->loading(); }));
    test::settle(20);
    EXPECT_EQ(timeline->entryCount(), shown + 1);
}

// A page taken in at the top builds only a few views in the turn that takes it in; the rest are built over
// the following turns, and in the end every message stands once, in order, edge to edge.
TEST_F(MessageTimelineTest, OlderPagesBuildTheirViewsAFewPerTurnAndListEveryMessageOnceInOrder) {
    conversation(300);
    int built = 0;
    TimelineParams p = params();
    p.itemBuilder = [&built](const bj::object& message, bool pending) {
        ++built;
        return standInItem(message, pending);
    };
    open(std::move(p));

    int pagesTaken = 0;
    int mostInOneTurn = 0;
    for (int step = 0; step < 3000 && item(1) == nullptr; ++step) {
        wheel(1);
        QDeadlineTimer deadline(10'000);
        while (timeline->loading() && !deadline.hasExpired()) {
            const std::size_t before = timeline->entryCount();
            built = 0;
            QCoreApplication::processEvents();
            if (timeline->entryCount() > before) {
                ++pagesTaken;
                mostInOneTurn = std::max(mostInOneTurn, built);
            }
        }
        ASSERT_FALSE(timeline->loading());
        test::settle(1);
    }
    ASSERT_NE(item(1), nullptr);
    EXPECT_EQ(pagesTaken, 10);
    // Taking in thirty entries at the top built a viewport's worth of them at once before.
    EXPECT_LE(mostInOneTurn, 6);

    for (int step = 0; step < 50 && timeline->verticalScrollBar()->value() > 0; ++step) wheel(1);
    test::settle(50);
    std::vector<TimelineItem*> shown;
    for (auto* entry : timeline->viewport()->findChildren<TimelineItem*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The last entry is kept built wherever it is.
        if (entry->isVisible() && entry->geometry().top() < 4 * viewportHeight()) shown.push_back(entry);
    }
    std::sort(shown.begin(), shown.end(),
              [](TimelineItem* a, TimelineItem* b) { return a->geometry().top() < b->geometry().top(); });
    ASSERT_GT(shown.size(), 10u);
    EXPECT_EQ(shown.front()->property("sequence").toLongLong(), 1);
    EXPECT_EQ(timeline->entryCount(), 300u);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->property("sequence").toLongLong(), shown[i - 1]->property("sequence").toLongLong() + 1);
        EXPECT_EQ(shown[i]->geometry().top(), shown[i - 1]->geometry().bottom() + 1);
    }
    EXPECT_EQ(shown.front()->geometry().top(), 0);
    // The viewport and a viewport below it are built once the turns are idle.
    EXPECT_GE(shown.back()->geometry().bottom(), 2 * viewportHeight() - 1);
}

// History pages of large messages that the transport will not take whole: asked again with fewer, and a
// message too large even alone comes in its refused form, so older history stays reachable, whether or
// not the account holds it already.
TEST_F(MessageTimelineTest, PagesTooLargeForTheTransportAreAskedAgainWithFewerMessages) {
    constexpr std::size_t kCap = 2'500'000;
    struct Case {
        const char* name;
        std::vector<std::size_t> large;  // the body sizes of the large run, from sequence 21 on
        bool heldByAccount = true;
    };
    const Case cases[] = {
        {"thirteen large messages in a row", std::vector<std::size_t>(13, 987'000)},
        {"one message over the cap alone", {987'000, kCap + 1000, 987'000}},
        {"one message over the cap alone, not synchronised yet", {987'000, kCap + 1000, 987'000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver(20);
        std::vector<bj::object> held;  // the account's records, the large ones refused
        for (const std::size_t size : c.large) {
            bj::object kept = addLarge(size);
            if (c.heldByAccount) held.push_back(std::move(kept));
        }
        const auto firstLarge = static_cast<std::int64_t>(21);
        const auto lastLarge = static_cast<std::int64_t>(20 + c.large.size());
        conversation(10);
        const std::size_t total = server_.state().messages.size();

        ApiTransport::Limits limits;
        limits.maxBody = kCap;
        TimelineParams p = params();
        p.transport = std::shared_ptr<ApiTransport>(test::DevServerTest::transport(transport->token(), limits).release());
        p.messages = sharedMessages(held);
        std::map<std::int64_t, bj::object> builtWith;
        p.itemBuilder = [&builtWith](const bj::object& message, bool pending) {
            builtWith[json::optionalInt(message, "sequence").value_or(0)] = message;
            return standInItem(message, pending);
        };
        std::vector<std::string> pagesAsked;
        server_.setRequestObserver([&](const devserver::Request& request) {
            if (request.path == QStringLiteral("/api/v1/history")) pagesAsked.push_back(request.query.toStdString());
        });
        open(std::move(p));
        for (int step = 0; step < 3000 && item(1) == nullptr; ++step) {
            wheel(1);
            QDeadlineTimer deadline(20'000);
            while (timeline->loading() && !deadline.hasExpired()) QCoreApplication::processEvents();
            ASSERT_FALSE(timeline->loading());
            ASSERT_FALSE(timeline->findChild<QPushButton*>("timeline.error")->isVisible());
            test::settle(1);
        }
        server_.setRequestObserver({});
        ASSERT_NE(item(1), nullptr);
        EXPECT_EQ(timeline->entryCount(), total);
        // Smaller pages were asked for.
        EXPECT_TRUE(std::any_of(pagesAsked.begin(), pagesAsked.end(),
                                [](const std::string& q) { return q.find("limit=1") != std::string::npos ||
                                                                  q.find("limit=3") != std::string::npos; }));
        for (std::int64_t sequence = firstLarge; sequence <= lastLarge; ++sequence) {
            SCOPED_TRACE(sequence);
            ASSERT_TRUE(builtWith.contains(sequence));
            EXPECT_EQ(json::stringOf(builtWith[sequence], "refused"), "too_large");
            EXPECT_FALSE(builtWith[sequence].contains("content"));
        }
        EXPECT_TRUE(builtWith[1].contains("content"));
        window.reset();
        timeline = nullptr;
    }
}

// Following the end, large messages that the transport takes only a few at a time (or, one too large
// alone, only as the account's refused record) come into view, and so does the next short message, also one
// that arrives while their pages are on their way.
TEST_F(MessageTimelineTest, FollowsTheLatestPastMessagesTooLargeForTheTransport) {
    constexpr std::size_t kCap = 2'500'000;
    struct Case {
        const char* name;
        std::vector<std::size_t> large;  // body sizes of the messages that arrive at once
    };
    const Case cases[] = {
        {"a run of large messages", std::vector<std::size_t>(3, 987'000)},
        {"one message over the cap alone", {kCap + 1000}},
    };
    ApiTransport::Limits limits;
    limits.maxBody = kCap;
    const std::shared_ptr<ApiTransport> capped(test::DevServerTest::transport(transport->token(), limits).release());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startOver(20);
        // The account's own records: what its sync stored, the large ones without their content.
        std::vector<bj::object> account = server_.state().messages;
        const auto arrived = [&] {
            TimelineParams p = params();
            p.transport = capped;
            p.messages = sharedMessages(account);
            return p;
        };
        open(arrived());
        ASSERT_EQ(timeline->remainingBelow(), 0);

        for (const std::size_t size : c.large) account.push_back(addLarge(size));
        const std::int64_t lastLarge = account.back().at("sequence").as_int64();
        timeline->update(arrived());
        ASSERT_TRUE(waitUntil([&] { return item(lastLarge) != nullptr && timeline->remainingBelow() == 0; }, 20'000));

        const std::int64_t next = add("bob", "alice", "short");
        account.push_back(server_.state().messages.back());
        timeline->update(arrived());
        ASSERT_TRUE(waitUntil([&] { return item(next) != nullptr && timeline->remainingBelow() == 0; }, 20'000));

        // One more arrives while the page of the one before is on its way (the server answers late, from
        // what it held when asked): it is fetched once that page is in.
        int asked = 0;
        server_.setRequestObserver([&](const devserver::Request& request) {
            if (request.path == QStringLiteral("/api/v1/history")) ++asked;
        });
        server_.setAnswerDelay(std::chrono::milliseconds(1500));
        const std::int64_t slow = add("bob", "alice", "short");
        account.push_back(server_.state().messages.back());
        timeline->update(arrived());
        ASSERT_TRUE(waitUntil([&] { return asked > 0; }, 20'000));
        ASSERT_TRUE(timeline->loading());
        const std::int64_t during = add("bob", "alice", "short");
        account.push_back(server_.state().messages.back());
        timeline->update(arrived());
        server_.setAnswerDelay(std::chrono::milliseconds(0));
        EXPECT_TRUE(waitUntil([&] {
            return item(slow) != nullptr && item(during) != nullptr && timeline->remainingBelow() == 0 &&
                   !timeline->loading();
        }, 20'000));
        server_.setRequestObserver({});
        test::settle(20);
        EXPECT_EQ(timeline->remainingBelow(), 0);
        EXPECT_FALSE(test::need(timeline, "jump-to-latest")->isVisible());
        window.reset();
        timeline = nullptr;
    }
}

// Two neighbouring messages, each over half of what the transport takes and both kept whole: every page
// that holds both is too large, so a page is halved down to one message whatever size it starts from.
TEST_F(MessageTimelineTest, EveryPageSizeIsHalvedDownToOneMessage) {
    constexpr std::size_t kCap = 150'000;
    struct Case {
        const char* name;
        bool hasUnread;  // the pair opens the unread page, else it ends the conversation
        int startsAt;
    };
    const Case cases[] = {
        {"the opening page", false, history_page::kBeforeSize},
        {"the unread page", true, history_page::kPageSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.state().forgetMessages();
        changes = 0;
        conversation(10);
        std::vector<std::int64_t> pair;
        for (int i = 0; i < 2; ++i) {
            pair.push_back(add("bob", "alice"));
            server_.state().messages.back()["content"].as_object()["body"] = std::string(kCap / 2 + 5'000, 'x');
        }
        if (c.hasUnread) conversation(10);

        ApiTransport::Limits limits;
        limits.maxBody = kCap;
        TimelineParams p = params();
        p.transport = std::shared_ptr<ApiTransport>(test::DevServerTest::transport(transport->token(), limits).release());
        p.hasUnread = c.hasUnread;
        p.readThrough = c.hasUnread ? 10 : 0;
        std::vector<std::string> pagesAsked;
        server_.setRequestObserver([&](const devserver::Request& request) {
            if (request.path == QStringLiteral("/api/v1/history")) pagesAsked.push_back(request.query.toStdString());
        });
        open(std::move(p));
        server_.setRequestObserver({});
        EXPECT_FALSE(timeline->findChild<QPushButton*>("timeline.error")->isVisible());
        const auto asked = [&](int size) {
            const std::string limit = "limit=" + std::to_string(size);
            return std::any_of(pagesAsked.begin(), pagesAsked.end(), [&](const std::string& q) {
                return q.size() >= limit.size() && q.compare(q.size() - limit.size(), limit.size(), limit) == 0;
            });
        };
        EXPECT_TRUE(asked(c.startsAt));
        EXPECT_TRUE(asked(1));
        // The one message the last page held is shown whole.
        EXPECT_NE(item(c.hasUnread ? pair.front() : pair.back()), nullptr);
        window.reset();
        timeline = nullptr;
    }
}

// Scrolled back above the read mark, the jump button opens the conversation again with the first unread
// message at the top.
TEST_F(MessageTimelineTest, TheJumpFromAboveTheReadMarkLandsOnTheFirstUnread) {
    conversation(500);
    TimelineParams p = params();
    p.readThrough = 420;
    p.hasUnread = true;
    p.unreadCount = 80;
    p.unreadCursor = 420;
    open(std::move(p));
    ASSERT_NE(item(421), nullptr);
    ASSERT_EQ(item(421)->geometry().top(), 0);
    // Above the read mark: the last read entry (420) is below the view too, or the look back would end there.
    const auto readMarkBelowView = [&] { return timeline->visibleThrough().value_or(0) < 420; };
    for (int step = 0; step < 300 && !readMarkBelowView(); ++step) {
        wheel(1);
        test::settle(1);
    }
    ASSERT_TRUE(waitUntil([&] { return !timeline->loading(); }));
    test::settle(20);
    ASSERT_TRUE(readMarkBelowView());

    test::click(test::need(timeline, "jump-to-latest"));
    // Two pages and two frames: generous for a loaded machine.
    EXPECT_TRUE(waitUntil([&] { return item(421) != nullptr && item(421)->geometry().top() == 0; }, 20000))
        << "the first unread entry stands at " << (item(421) != nullptr ? item(421)->geometry().top() : -1);
}

TEST_F(MessageTimelineTest, ReadMarksAdvanceAsEntriesBecomeVisibleEncryptedOnesAlike) {
    conversation(440);
    // 431 is encrypted and never shown decoded here: passed, it is read all the same.
    server_.state().messages[430]["content"].as_object()["transforms"] =
        bj::array{bj::object{{"id", "dh"}, {"version", 1}, {"metadata", bj::object{}}}};
    QTemporaryDir folder;
    auto client = loadedClient("alice", transport, folder.path());
    runTask(client->synchronize());
    auto directory = DirectoryController::create(client, transport);
    runTask(directory->markRead("bob", 420));
    ASSERT_EQ(directory->readThrough("bob"), 420);

    TimelineParams p = params();
    p.readThrough = directory->readThrough("bob");
    p.hasUnread = true;
    p.unreadCursor = p.readThrough;
    // The chat screen's read handler: store the mark up to what was reported. Each report is checked against
    // the screen as it is when made: the entry overlaps the viewport, the next one lies wholly below it.
    int honest = 0;
    p.onReadThrough = [&](std::int64_t sequence) {
        reports.push_back(sequence);
        const int height = viewportHeight();
        const TimelineItem* seen = item(sequence);
        const TimelineItem* next = item(sequence + 1);
        if (seen != nullptr && seen->geometry().top() < height - 1 && seen->geometry().bottom() + 1 > 1 &&
            (next == nullptr || next->geometry().top() >= height - 1)) {
            ++honest;
        }
        directory->markRead("bob", sequence);
    };
    open(std::move(p));

    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    const std::int64_t first = reports.back();
    EXPECT_GT(first, 425);
    EXPECT_LT(first, 440);
    // Own messages carry no mark: it stands at the last message of the peer seen.
    auto incomingThrough = [](std::int64_t s) {
        while (s > 0 && (s - 1) % 3 == 0) --s;
        return s;
    };
    ASSERT_TRUE(waitUntil([&] { return directory->readThrough("bob") == incomingThrough(first); }));

    // Down to the end: the reports grow, and the mark follows them past the encrypted message.
    timeline->scrollByUser(10'000);
    ASSERT_TRUE(waitUntil([&] { return reports.back() == 440; }));
    ASSERT_TRUE(waitUntil([&] { return directory->readThrough("bob") == 440; }));
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(std::set<std::int64_t>(reports.begin(), reports.end()).size(), reports.size());
    EXPECT_EQ(honest, static_cast<int>(reports.size()));

    // Scrolling back never lowers what was reported.
    const std::size_t count = reports.size();
    timeline->scrollByUser(-400);
    test::settle(50);
    EXPECT_EQ(reports.size(), count);
}

TEST_F(MessageTimelineTest, OpensAtAnAnchorSequenceOrSaysItIsGone) {
    conversation(300);
    for (int i = 0; i < 5; ++i) add("bob", "carol");  // 301..305: another conversation
    conversation(20);                                   // 306..325
    struct Case {
        const char* name;
        std::int64_t anchor;
        std::int64_t center, first, last;
        bool unavailable;
    };
    const Case cases[] = {
        {"a message of the conversation", 250, 250, 245, 279, false},
        {"a message of another conversation", 303, 306, 296, 325, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changes = 0;
        TimelineParams p = params();
        p.readThrough = 325;
        p.anchorSequence = c.anchor;
        open(std::move(p));
        ASSERT_NE(item(c.center), nullptr);
        EXPECT_EQ(item(c.center)->geometry().top(), 0);
        EXPECT_EQ(timeline->entryCount(), static_cast<std::size_t>(c.last - c.first + 1 - (c.unavailable ? 5 : 0)));
        auto* error = test::need<QPushButton>(timeline, "timeline.error");
        EXPECT_EQ(error->isVisible(), c.unavailable);
        if (c.unavailable) {
            EXPECT_EQ(error->text(), l10n::tr("tools_message_unavailable"));
        }
    }
}

TEST_F(MessageTimelineTest, UnreachableServerShowsTheLocalMessagesAndRetries) {
    conversation(60);
    TimelineParams p = params();
    p.messages = sharedMessages(server_.state().messages);
    p.readThrough = 20;
    p.hasUnread = true;
    server_.injectFault("/api/v1/history", devserver::Fault::reply(503, R"({"error":"unavailable"})"));
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    timeline = new MessageTimeline(std::move(p), window.get());
    column->addWidget(timeline);
    test::showAt(window.get(), kWidth, kHeight);
    auto* error = test::need<QPushButton>(timeline, "timeline.error");
    ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
    // The last five read and the first thirty unread local messages, the first unread at the top.
    EXPECT_EQ(timeline->entryCount(), 35u);
    ASSERT_NE(item(21), nullptr);
    EXPECT_EQ(item(21)->geometry().top(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(error->text(), l10n::tr("s205"));

    // Retry with newer pages outstanding asks for the next newer page; its success clears the error.
    server_.clearFaults();
    test::click(error);
    ASSERT_TRUE(waitUntil([&] { return !error->isVisible() && timeline->entryCount() == 45u; }));
    EXPECT_EQ(changes, 1);
}

// Destroyed while each kind of load is on its way: the late answer reaches neither the view nor the page
// handler (run it under the asan preset too).
TEST_F(MessageTimelineTest, DestroyedWhileAPageIsOnItsWayTouchesNothing) {
    conversation(200);
    enum class Kind { First, Older, Newer, Jump };
    for (const Kind kind : {Kind::First, Kind::Older, Kind::Newer, Kind::Jump}) {
        SCOPED_TRACE(static_cast<int>(kind));
        changes = 0;
        pages.clear();
        TimelineParams p = params();
        p.readThrough = 100;
        p.hasUnread = kind != Kind::Older;
        p.unreadCount = 100;
        p.unreadCursor = 100;
        if (kind == Kind::First) {
            window = std::make_unique<QWidget>();
            timeline = new MessageTimeline(std::move(p), window.get());
        } else {
            open(std::move(p));
            switch (kind) {
                case Kind::Older:
                    wheel(20);
                    break;
                case Kind::Newer:
                    timeline->scrollByUser(100'000);
                    break;
                default:
                    // Back above the read mark, then the jump button: it reloads from the first unread one.
                    wheel(20);
                    ASSERT_TRUE(waitUntil([&] { return !timeline->loading(); }));
                    wheel(20);
                    ASSERT_TRUE(waitUntil([&] { return !timeline->loading(); }));
                    test::click(test::find(timeline, "jump-to-latest"));
                    break;
            }
        }
        ASSERT_TRUE(timeline->loading());
        const std::size_t handled = pages.size();
        window.reset();
        test::settle(300);
        EXPECT_EQ(pages.size(), handled);
    }
}

// A channel at its end offers the next unread channel: an upward touch pull of more than 90 px, at least twice
// as steep as wide, or the panel's button; a short or flat pull and a mouse drag do nothing.
TEST_F(MessageTimelineTest, PullOpensTheNextChannel) {
    conversation(4);
    int advanced = 0;
    TimelineParams p = params();
    p.nextKey = "@c2";
    p.nextTitle = "News";
    p.onAdvance = [&] { ++advanced; };
    open(std::move(p));
    auto* panel = test::need(timeline, "timeline.pull");
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(test::need<QPushButton>(timeline, "timeline.next")->text(), l10n::tr("channel_next", {"News"}));

    static QPointingDevice* touch = QTest::createTouchDevice();
    QWidget* view = timeline->viewport();
    const int x = view->width() / 2;
    struct Case {
        const char* name;
        QPoint to;
        int expected;
    };
    const Case cases[] = {
        {"short", QPoint(x, 500 - 80), 0},
        {"flat", QPoint(x + 80, 500 - 120), 0},
        {"long and steep", QPoint(x + 20, 500 - 120), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        advanced = 0;
        QTest::touchEvent(view, touch).press(0, QPoint(x, 500));
        QTest::touchEvent(view, touch).move(0, QPoint(x, 460));
        QTest::touchEvent(view, touch).move(0, c.to);
        const QString pullText = test::need<QLabel>(timeline, "timeline.pullText")->text();
        EXPECT_EQ(pullText, l10n::tr(c.expected == 1 ? "channel_release_next" : "channel_pull_next"));
        QTest::touchEvent(view, touch).release(0, c.to);
        test::settle(20);
        EXPECT_EQ(advanced, c.expected);
    }
    // A mouse drag is no pull.
    advanced = 0;
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(x, 500));
    QTest::mouseMove(view, QPoint(x, 300));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(x, 300));
    test::settle(20);
    EXPECT_EQ(advanced, 0);
    test::click(test::find(timeline, "timeline.next"));
    ASSERT_TRUE(waitUntil([&] { return advanced == 1; }));
    shoot("timeline-pull-panel");
}

}  // namespace
}  // namespace tavik
