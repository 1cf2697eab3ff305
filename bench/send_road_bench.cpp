// Twenty texts typed back to back into a DH chat on the chat screen, against the local server in this process
// holding every answer 300 ms (as a slow link does):
//   from each Enter to its bubble on screen, and from each Enter to its outbox entry's commit.
// Each text is sent as soon as the bubble of the one before shows, as a fast typist would; the network
// steps run behind. A benchmark: it prints figures and never fails on them (only a broken setup stops it).
//
//   send_road_bench [--gtest_filter=...]    (QT_QPA_PLATFORM=offscreen for a machine without a display)

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "support/dh_pairing.h"
#include "tavik_messenger/chat/chat_screen_fixture.h"
#include "tavik_messenger/timeline/message_bubble.h"
#include "tavik_messenger/timeline/message_timeline.h"

namespace tavik {
namespace {

using test::runTask;
using test::waitUntil;

constexpr int kTexts = 20;
constexpr auto kAnswerDelay = std::chrono::milliseconds(300);

class SendRoadBench : public test::ChatScreenTest {
protected:
    // The bubble of the message `id` is on screen.
    static bool bubbleShown(const Account& account, const std::string& id) {
        for (const auto* bubble : account.window->findChildren<MessageBubble*>()) {
            if (bubble->isVisible() && StoredMessage(bubble->params().message).clientMessageId() == id) return true;
        }
        return false;
    }
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(at);
}

void report(const char* what, const std::vector<double>& ms) {
    std::printf("%-34s median %8.1f ms   p90 %8.1f ms   max %8.1f ms\n", what, percentile(ms, 0.5),
                percentile(ms, 0.9), *std::max_element(ms.begin(), ms.end()));
}

TEST_F(SendRoadBench, TwentyDhTextsAgainstASlowServer) {
    Account& alice = open("alice");
    Account& bob = open("bob");
    test::pairDhKeys(*alice.screen()->account().dh, "alice", *bob.screen()->account().dh, "bob");
    ChatScreen& a = *alice.screen();
    const std::string key = runTask(a.directory().createChat(DirectoryController::newId(), "bob", "dh", ""));
    a.openPeer(key);
    // The conversation has been open a while, as when a person starts typing: its first page is in.
    ASSERT_TRUE(waitUntil([&] {
        const auto* timeline = alice.window->findChild<MessageTimeline*>();
        return timeline != nullptr && !timeline->loading();
    }));
    server_.setAnswerDelay(kAnswerDelay);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::string> ids;
    std::vector<qint64> enterAt;
    std::vector<double> toBubble;
    std::map<std::string, qint64> committedAt;
    const std::shared_ptr<ReliableClient> client = a.account().client;
    // The commit of each entry, seen from the client's revision as it moves.
    QTimer watcher;
    watcher.setInterval(1);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (const std::string& id : ids) {
            if (!committedAt.contains(id) && client->holdsClientMessage(id)) committedAt[id] = clock.elapsed();
        }
    });
    watcher.start();

    for (int i = 1; i <= kTexts; ++i) {
        a.composer().edited(QStringLiteral("Quick %1 of %2").arg(i).arg(kTexts));
        const auto before = a.sends().pending(key).size();
        enterAt.push_back(clock.elapsed());
        auto sending = a.send();
        (void)sending;
        const auto taken = a.sends().pending(key);
        ASSERT_EQ(taken.size(), before + 1) << "the text was not taken";
        const std::string id = taken.back()->text.id;
        ids.push_back(id);
        ASSERT_TRUE(waitUntil([&] { return bubbleShown(alice, id); }, 5000)) << "no bubble for text " << i;
        toBubble.push_back(static_cast<double>(clock.elapsed() - enterAt.back()));
    }
    const qint64 lastEnter = enterAt.back();
    ASSERT_TRUE(waitUntil([&] { return committedAt.size() == ids.size(); }, 60000)) << "not every text committed";
    std::vector<double> toCommit;
    for (std::size_t i = 0; i < ids.size(); ++i)
        toCommit.push_back(static_cast<double>(committedAt.at(ids[i]) - enterAt[i]));
    const qint64 lastCommit =
        std::max_element(committedAt.begin(), committedAt.end(), [](const auto& x, const auto& y) {
            return x.second < y.second;
        })->second;
    ASSERT_TRUE(waitUntil([&] { return sendsDone(a) && client->document().outbox().empty(); }, 60000));
    const qint64 delivered = clock.elapsed();

    std::printf("\n%d DH texts typed back to back, server answers held %lld ms\n", kTexts,
                static_cast<long long>(kAnswerDelay.count()));
    report("Enter to bubble on screen", toBubble);
    const auto worst = std::max_element(toBubble.begin(), toBubble.end()) - toBubble.begin();
    std::printf("%-34s text %lld of %d\n", "  slowest bubble", static_cast<long long>(worst + 1), kTexts);
    report("Enter to outbox commit", toCommit);
    std::printf("%-34s %8lld ms\n", "last Enter to last outbox commit", static_cast<long long>(lastCommit - lastEnter));
    std::printf("%-34s %8lld ms\n", "last Enter to all delivered", static_cast<long long>(delivered - lastEnter));
}

}  // namespace
}  // namespace tavik
