// Hostile posts in the real program (its test build on an Xvfb screen, driven through the test hook as a
// person would), timed by the program's own event loop: the longest time it went without turning while
//   arrive: each kind comes in from Bob while the conversation is open at its end;
//   scroll: the conversation is paged up from its end, one page-up at a time, past all of them and into the
//           plain messages before them.
// The kinds are those of post_layout_bench, each as long as a message may carry, markdown ones sent as
// markdown, after a short line that shows what any message costs. Budget: no stall over 50 ms. A benchmark: it prints figures and never fails on them.
//
//   scroll_bench [plain messages]   (default 2000)
//   TAVIK_SCREENSHOTS=/tmp/folder scroll_bench    saves the screen once they have all arrived

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "program_bench.h"

namespace {

using namespace tavik;

constexpr const char* kPassword = "correct horse battery";
constexpr const char* kChatId = "c0000000000000000000000000000000";
constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kMarkdown = "text/markdown; charset=utf-8";
const QString kTitle = QStringLiteral("Hostile conversation");
constexpr int kArrivalWaitMs = 4000;
constexpr int kPageUpWaitMs = 250;
constexpr double kBudgetMs = 50;

struct Kind {
    const char* name;
    const char* contentType;
    std::string text;
};

std::string repeat(const std::string& unit, int times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

std::string utf8(char32_t c) {
    return QString::fromUcs4(&c, 1).toStdString();
}

// Each kind about 60,000 characters: what one message may carry, cut at 64 Ki when it is parsed.
std::vector<Kind> kinds() {
    std::string backticks;
    for (int i = 1; backticks.size() < 60000; ++i) backticks += "e" + std::string(i, '`');
    std::string cjk = std::string("nul", 3) + '\0';
    for (int i = 0; i < 20000; ++i) cjk += utf8(0x4E00 + (i * 7) % 20000);
    std::string emoji;
    for (int i = 0; i < 15000; ++i) emoji += utf8(0x1F400 + i % 250);
    return {
        // What any message costs as it arrives: the floor under the others.
        {"a short line (for comparison)", kPlain, "Just a short line"},
        {"unbroken text", kPlain, std::string(65536, 'x')},
        {"entity soup", kMarkdown, repeat("&amp;&#x27;&lt;&#9731;&nbsp;&bogus;", 1700)},
        {"underscores in words", kMarkdown, repeat("a_b_c", 12000)},
        {"many link closers", kMarkdown, repeat("a]", 30000)},
        {"nested inline links", kMarkdown, repeat("[", 15000) + "a" + repeat("](b)", 11000)},
        {"runs of backticks", kMarkdown, backticks},
        {"nested brackets", kMarkdown, repeat("[", 30000) + "a" + repeat("]", 30000)},
        {"U+0000 and CJK without spaces", kPlain, cjk},
        {"one long URL", kMarkdown, "https://example.com/" + repeat("a/b-c_d.e", 6500)},
        {"combining marks", kPlain, "a" + repeat(utf8(0x0301), 30000)},
        {"emoji without spaces", kPlain, emoji},
    };
}

void seed(bench::ProgramBench& run, int messages) {
    run.registerUsers({"alice", "bob"}, kPassword);
    devserver::State& state = run.server().state();
    bench::storeCloudChat(state, kChatId, "alice", "bob", kTitle.toStdString());
    for (int i = 1; i <= messages; ++i) {
        // Mostly short lines, now and then a paragraph, as a conversation has them.
        const std::string text = i % 7 == 0 ? repeat("A sentence of a longer message in the conversation. ", 6)
                                            : "Message number " + std::to_string(i);
        bench::storeCloudText(state, "bob", "alice", kChatId, bench::id32("m", i), text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

    bench::ProgramBench run;
    seed(run, messages);
    std::int64_t syncedThrough = 0;
    run.server().setRequestObserver([&](const devserver::Request& request) {
        if (request.method == "GET" && request.path == QStringLiteral("/api/v1/messages")) {
            if (const auto after = request.queryValue(QStringLiteral("after")))
                syncedThrough = std::max<std::int64_t>(syncedThrough, after->toLongLong());
        }
    });
    if (!run.start(QStringLiteral("alice"), QStringLiteral(TAVIK_E2E_PROGRAM), {})) return 0;
    e2e::HookClient& hook = run.hook();
    if (!bench::until([&] { return run.visible("connectButton"); }, 30000)) {
        std::printf("the connect form did not show\n");
        return 0;
    }
    if (!run.signIn(QStringLiteral("alice"), QString::fromLatin1(kPassword))) return 0;
    if (!bench::until([&] { return syncedThrough >= messages; }, 300000)) {
        std::printf("the synchronisation did not finish\n");
        return 0;
    }
    if (!bench::until([&] { return hook.clickRow(QStringLiteral("velmoDirectory.chats"), kTitle); }, 30000) ||
        !bench::until([&] { return !hook.posts().isEmpty(); }, 60000)) {
        std::printf("the conversation did not open\n");
        return 0;
    }
    // It opens at the first unread message; the newest is where a conversation is read.
    const QString newest = QStringLiteral("Message number %1").arg(messages - (messages % 7 == 0 ? 1 : 0));
    const auto atEnd = [&] {
        const QStringList posts = hook.posts();
        return !posts.isEmpty() && posts.back() == newest;
    };
    for (int clicks = 0; clicks < 8 && !atEnd(); ++clicks) {
        hook.click(QStringLiteral("jump-to-latest"));
        bench::until(atEnd, 3000);
    }
    if (!atEnd()) {
        std::printf("the conversation did not reach its end\n");
        return 0;
    }
    bench::idle(3000);
    std::printf("%d plain messages, the conversation open at its end\n\n", messages);

    std::printf("arrive (Bob sends each while the conversation is open; longest stall until %d ms after):\n",
                kArrivalWaitMs);
    const std::vector<Kind> all = kinds();
    devserver::State& state = run.server().state();
    double worstArrival = 0;
    int arrived = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Kind& kind = all[i];
        hook.startStallWatch();
        bench::storeCloudText(state, "bob", "alice", kChatId, bench::id32("h", static_cast<int>(i)), kind.text,
                              kind.contentType);
        bench::idle(kArrivalWaitMs);
        const double stall = hook.stopStallWatch();
        const QStringList posts = hook.posts();
        const bool shown = !posts.isEmpty() && posts.back().size() >= std::min<qsizetype>(400, kind.text.size());
        arrived += shown ? 1 : 0;
        worstArrival = std::max(worstArrival, stall);
        std::printf("  %-32s %7.1f ms%s\n", kind.name, stall, shown ? "" : "  (not shown at the end)");
        std::fflush(stdout);
    }

    const QString shots = qEnvironmentVariable("TAVIK_SCREENSHOTS");
    if (!shots.isEmpty()) run.screenshot(shots + QStringLiteral("/scroll-arrived.png"));
    hook.click(QStringLiteral("jump-to-latest"));
    bench::idle(2000);
    std::printf("\nscroll (page-up from the end, %d ms between presses):\n", kPageUpWaitMs);
    // Passing them: until the topmost post built is a plain message again; then a hundred plain messages more.
    const auto topmostPlain = [&]() -> int {
        const QStringList posts = hook.posts();
        if (posts.isEmpty() || !posts.front().startsWith(QStringLiteral("Message number "))) return -1;
        return posts.front().mid(15).toInt();
    };
    double worstPassing = 0;
    double worstAfter = 0;
    int pages = 0;
    int over = 0;
    int passedAt = 0;  // the topmost plain message when they were passed
    for (; pages < 400; ++pages) {
        hook.startStallWatch();
        hook.press(QStringLiteral("messageTimeline"), QStringLiteral("PgUp"));
        bench::idle(kPageUpWaitMs);
        const double stall = hook.stopStallWatch();
        double& worst = passedAt > 0 ? worstAfter : worstPassing;
        worst = std::max(worst, stall);
        if (stall > kBudgetMs) {
            ++over;
            std::printf("  page-up %d: %.1f ms%s\n", pages + 1, stall, passedAt > 0 ? "" : " while passing them");
        }
        const int topmost = topmostPlain();
        if (topmost > 0 && passedAt == 0) passedAt = topmost;
        if (topmost > 0 && topmost < passedAt - 100) break;
    }
    if (!shots.isEmpty()) run.screenshot(shots + QStringLiteral("/scroll-passed.png"));
    std::printf("  %d page-ups: longest stall %.1f ms while passing them, %.1f ms over plain messages after\n",
                pages, worstPassing, worstAfter);
    std::printf("\n%-44s %7.1f ms (%d of %zu shown)\n", "longest stall as one arrived:", worstArrival, arrived,
                all.size());
    std::printf("%-44s %7.1f ms (%d page-ups over %.0f ms)\n", "longest stall scrolling past them:",
                std::max(worstPassing, worstAfter), over, kBudgetMs);
    run.desktop().terminateProgram(15000);
    return 0;
}
