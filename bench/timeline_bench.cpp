// The message timeline on a conversation of 10,000 stored messages, served by the local server in-process:
//   open: from the hand-over (the conversation's messages picked out of the shared account document, as the
//         chat screen does) to the first paint of the opened list (budget 100 ms), in a program that has
//         drawn before; the first open of the process, which also loads the icon font and the texts once,
//         is reported apart;
//   scroll: from the bottom to the first message in wheel steps of 120 px, each step's handling and paint
//           timed as one frame (budget: mean under 8 ms, worst under 16 ms); the loop turns between frames
//           and while an older page is fetched and taken in are timed as stalls and reported apart; each
//           frame's CPU time on this thread is reported beside its wall time, which on a busy machine holds
//           the time other programs ran;
//   memory: resident set after the scroll.
// Entries are plain word-wrapped labels standing in for the message bubble. A benchmark: it prints figures
// and never fails on them.
//
//   timeline_bench [messages]     (default 10000; QT_QPA_PLATFORM, else offscreen)

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "message_pipeline/client/client_document.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/crypto/library.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavik_messenger/conversation/conversation_lists.h"
#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/timeline/message_timeline.h"
#include "tavik_messenger/timeline/timeline_item.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// CPU time of this thread: on a busy machine a frame's wall time holds the time others ran.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

std::string clientId(std::int64_t sequence) {
    char text[33];
    std::snprintf(text, sizeof text, "%032lld", static_cast<long long>(sequence));
    return text;
}

QWidget* standIn(const bj::object& message, bool) {
    auto* label = new QLabel(QString::fromStdString(json::stringOf(message, "text")));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { background: #E2E1EC; border-radius: 12px; padding: 8px 12px; }"));
    return label;
}

// The end of the first paint of the viewport that shows entries: the time is taken once the loop has turned
// after that paint, so the paint itself is in it.
class FirstListPaint : public QObject {
public:
    FirstListPaint(const QElapsedTimer& clock, std::function<bool()> showsEntries)
        : clock_(clock), showsEntries_(std::move(showsEntries)) {}
    double ms = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_ && showsEntries_()) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] { ms = clock_.nsecsElapsed() / 1e6; });
        }
        return false;
    }

private:
    const QElapsedTimer& clock_;
    std::function<bool()> showsEntries_;
    bool seen_ = false;
};

QCoro::Task<void> noPage(std::vector<bj::object>) { co_return; }

struct Opened {
    MessageTimeline* timeline = nullptr;
    double handOverMs = -1;
    double firstPaintMs = -1;
    double loadedMs = -1;
};

// Opens the conversation with bob as the chat screen does: its lists picked out of the account document, a
// new timeline with them; timed until the first paint that shows entries and until the first load is in.
Opened openTimeline(QWidget& window, QBoxLayout& column, const std::shared_ptr<ApiTransport>& transport,
                    const ClientDocument& document, std::int64_t count) {
    Opened opened;
    auto changed = std::make_shared<int>(0);
    QElapsedTimer clock;
    FirstListPaint firstPaint(clock, [&] { return opened.timeline != nullptr && opened.timeline->entryCount() > 0; });
    clock.start();
    conversation_lists::Lists lists = conversation_lists::of(document, "alice", "bob", 0);
    TimelineParams params;
    params.transport = transport;
    params.peerId = "bob";
    params.lastSequence = count;
    params.messages = std::make_shared<const std::vector<FrozenJson>>(std::move(lists.messages));
    params.pending = std::make_shared<const std::vector<FrozenJson>>(std::move(lists.pending));
    opened.handOverMs = clock.nsecsElapsed() / 1e6;
    params.itemBuilder = standIn;
    params.onChanged = [changed] { ++*changed; };
    params.onPage = noPage;
    opened.timeline = new MessageTimeline(std::move(params), &window);
    opened.timeline->viewport()->installEventFilter(&firstPaint);
    column.addWidget(opened.timeline);
    test::waitUntil([&] { return firstPaint.ms >= 0; });
    opened.firstPaintMs = firstPaint.ms;
    test::waitUntil([&] { return *changed > 0 && !opened.timeline->loading(); });
    opened.loadedMs = clock.nsecsElapsed() / 1e6;
    opened.timeline->viewport()->removeEventFilter(&firstPaint);
    return opened;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    crypto::keepLibraryUntilExit();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 10'000;

    devserver::DevServer server;
    const std::string origin = server.listen();
    ApiTransport::setTestTrustedCertificate(server.certificate());
    auto anonymous = std::make_unique<ApiTransport>(origin, "");
    const auto signedIn = test::runTask(anonymous->authenticate("alice", "correct horse battery", std::nullopt, true));
    test::runTask(anonymous->authenticate("bob", "correct horse battery", std::nullopt, true));
    auto transport = std::make_shared<ApiTransport>(origin, std::string(signedIn.at("token").as_string()));

    bj::array stored;  // the account document's messages
    stored.reserve(static_cast<std::size_t>(count));
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-600LL * count);
    for (std::int64_t s = 1; s <= count; ++s) {
        const bool own = s % 3 == 0;
        bj::object record{{"id", "m" + clientId(s)},
                          {"sequence", s},
                          {"sender_id", own ? "alice" : "bob"},
                          {"recipient_id", own ? "bob" : "alice"},
                          {"chat_id", nullptr},
                          {"client_message_id", clientId(s)},
                          {"content", bj::object{{"version", 1}, {"content_type", "text/plain"}, {"body", "aGk="},
                                                 {"transforms", bj::array{}}}},
                          {"created_at", start.addSecs(600 * s).toString(Qt::ISODateWithMs).toStdString()},
                          {"text", s % 5 == 0 ? "a longer message that wraps over a few lines of the timeline so "
                                                "that entries differ in height and the estimates are off until "
                                                "they are measured"
                                              : "message " + std::to_string(s)}};
        server.state().messageIndex["m" + clientId(s)] = server.state().messages.size();
        server.state().messages.push_back(record);
        stored.push_back(std::move(record));
    }
    // The connection's TLS handshake is not the timeline's: make it before the clock starts.
    test::runTask(transport->request("GET", "/api/v1/history?peer_id=bob&limit=1"));

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    window.resize(560, 720);
    window.show();
    test::waitUntil([&] { return window.isVisible(); });

    // The account document as the program holds it: its messages packed, shared by every version.
    const ClientDocument document = ClientDocument::fromObject(bj::object{
        {"version", 1}, {"cursor", count}, {"outbox", bj::array{}}, {"messages", std::move(stored)}, {"user_id", "alice"}});

    // The first timeline of the process, then the one measured: a chat opened in a program that has drawn.
    const Opened cold = openTimeline(window, *column, transport, document, count);
    delete cold.timeline;
    const Opened opened = openTimeline(window, *column, transport, document, count);
    MessageTimeline* timeline = opened.timeline;

    // Bottom to top, one wheel step of 120 px at a time, each step handled and painted at once. Between
    // steps the event loop turns as it would between two wheel events: what the timeline put off (views
    // built ahead, deferred relayouts, a page taken in) runs there, and every turn is timed as a stall.
    std::vector<double> frames;
    std::vector<double> frameCpu;
    std::vector<double> turns;     // every turn of the loop between frames and while a page is fetched
    std::vector<double> landings;  // per older page: the longest turn while it was fetched and taken in
    double waitingMs = 0;
    int pages = 0;
    const auto turn = [&] {
        QElapsedTimer step;
        step.start();
        QCoreApplication::processEvents();
        // What an event loop does between frames: views dropped off-screen are deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        turns.push_back(step.nsecsElapsed() / 1e6);
        return turns.back();
    };
    for (int guard = 0; guard < 200'000; ++guard) {
        if (timeline->itemFor(clientId(1)) != nullptr && timeline->verticalScrollBar()->value() == 0) break;
        QElapsedTimer frame;
        frame.start();
        const double cpu = threadCpuMs();
        timeline->scrollByUser(-120);
        timeline->viewport()->repaint();
        frames.push_back(frame.nsecsElapsed() / 1e6);
        frameCpu.push_back(threadCpuMs() - cpu);
        turn();
        if (timeline->loading()) {
            QElapsedTimer wait;
            wait.start();
            double longest = 0;
            while (timeline->loading() && wait.elapsed() < 30'000) longest = std::max(longest, turn());
            ++pages;
            // The page lands: the turn that takes it in and the paint after it.
            QElapsedTimer landing;
            landing.start();
            turn();
            timeline->viewport()->repaint();
            longest = std::max(longest, landing.nsecsElapsed() / 1e6);
            landings.push_back(longest);
            waitingMs += wait.nsecsElapsed() / 1e6;
        }
    }
    const double mean = std::accumulate(frames.begin(), frames.end(), 0.0) / std::max<std::size_t>(1, frames.size());
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.empty() ? 0 : sorted.back();
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];

    std::printf("timeline_bench: %d stored messages, window 560x720\n", count);
    std::printf("  open to first paint:   %.1f ms (budget 100 ms), of which the hand-over %.1f ms; until both pages "
                "were in: %.1f ms\n",
                opened.firstPaintMs, opened.handOverMs, opened.loadedMs);
    std::printf("  first open of the process: %.1f ms to first paint (loads the icon font and the texts once)\n",
                cold.firstPaintMs);
    std::printf("  scroll bottom to top:  %zu frames, mean %.2f ms, p99 %.2f ms, worst %.2f ms "
                "(budget mean < 8, worst < 16)\n",
                frames.size(), mean, p99, worst);
    std::sort(frameCpu.begin(), frameCpu.end());
    if (!frameCpu.empty()) {
        std::printf("  frames in CPU time:    median %.2f ms, p99 %.2f ms, worst %.2f ms (this thread only)\n",
                    frameCpu[frameCpu.size() / 2], frameCpu[std::min(frameCpu.size() - 1, frameCpu.size() * 99 / 100)],
                    frameCpu.back());
    }
    std::printf("  older pages fetched:   %d, waiting for the server %.0f ms in all (not frames)\n", pages,
                waitingMs);
    if (!landings.empty()) {
        std::sort(landings.begin(), landings.end());
        std::printf("  taking in a page:      longest turn per page: median %.2f ms, worst %.2f ms\n",
                    landings[landings.size() / 2], landings.back());
    }
    std::sort(turns.begin(), turns.end());
    if (!turns.empty()) {
        std::printf("  loop turns:            %zu, p99 %.2f ms, worst %.2f ms (stalls outside the frames)\n",
                    turns.size(), turns[std::min(turns.size() - 1, turns.size() * 99 / 100)], turns.back());
    }
    std::printf("  reached the first:     %s; entries listed %zu, views built %zu\n",
                timeline->itemFor(clientId(1)) != nullptr ? "yes" : "no", timeline->entryCount(),
                timeline->builtItems());
    std::printf("  resident memory after: %.1f MB\n", residentKb() / 1024.0);
    delete timeline;
    ApiTransport::setTestTrustedCertificate(QSslCertificate());
    return 0;
}
