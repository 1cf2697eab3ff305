// Hostile and heavy posts laid out as a message bubble lays them out: markdown built to be slow (the kinds a
// markdown parser's own pathological tests use) and text that is costly to wrap or shape, each at 10k, 30k and
// 100k repetitions (the post is cut at 64 Ki UTF-16 units when parsed). Per case:
//   parse:   PostDocument::parse alone;
//   post:    what a new message costs the event loop: making the post view, and every turn that does work
//            until its text is shown (taking in its parse, made on a worker for a post of 8 Ki units or more
//            and on the loop below that; cutting, laying out and placing its first part, a frame apart), then
//            painting it at 336 px;
//   layout:  post minus any parse made on the loop;
//   stall:   the longest single step the event loop would run: making the view, each of those turns, each
//            relayout and paint at
//            120, 336 and 720 px, and one press of "show more" where the post has it (budget 50 ms);
//   shown:   UTF-16 units laid out at first, of the post's length.
// Budget: layout at most 30 ms at any width. A benchmark: it prints figures and never fails on them.
//
//   post_layout_bench [kind]     (only the kinds whose name holds `kind`; QT_QPA_PLATFORM, else offscreen)
//   TAVIK_BENCH_LANG=hi post_layout_bench    with the interface font of that language

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_document.h"
#include "tavik_messenger/timeline/post_document_cache.h"
#include "tavik_messenger/timeline/post_font_warmup.h"
#include "tavik_messenger/timeline/post_text_view.h"
#include "tavik_messenger/ui/theme.h"

namespace {

using namespace tavik;

// A turn of the event loop shorter than this only looked for work.
constexpr double kIdleTurnMs = 0.1;

QString repeat(const QString& unit, int times) {
    QString out;
    out.reserve(std::min<qsizetype>(unit.size() * times, 1 << 22));
    for (int i = 0; i < times && out.size() < (1 << 21); ++i) out += unit;
    return out;
}

struct Kind {
    const char* name;
    std::function<QString(int)> make;
};

std::vector<Kind> kinds() {
    return {
        {"U+0000 in input", [](int n) { return repeat(QStringLiteral("abc") + QChar(0) + QStringLiteral("de") + QChar(0), n); }},
        {"entity soup", [](int n) { return repeat(QStringLiteral("&amp;&#x27;&lt;&#9731;&nbsp;&bogus;"), n); }},
        {"underscores in words", [](int n) { return repeat(QStringLiteral("a_b_c"), n); }},
        {"many link closers", [](int n) { return repeat(QStringLiteral("a]"), n); }},
        {"nested inline links", [](int n) {
             return repeat(QStringLiteral("["), n) + QStringLiteral("a") + repeat(QStringLiteral("](b)"), n);
         }},
        {"runs of backticks", [](int n) {
             QString out;
             for (int i = 1; i < n && out.size() < (1 << 21); ++i) out += QLatin1Char('e') + QString(i, QLatin1Char('`'));
             return out;
         }},
        {"nested brackets", [](int n) {
             return repeat(QStringLiteral("["), n) + QStringLiteral("a") + repeat(QStringLiteral("]"), n);
         }},
        {"unbroken text", [](int n) { return QString(std::min(n * 8, 1 << 21), QLatin1Char('x')); }},
        {"CJK without spaces", [](int n) {
             QString out;
             for (int i = 0; i < n * 2; ++i) out += QChar(0x4E00 + (i * 7) % 20000);
             return out;
         }},
        {"one long URL", [](int n) { return QStringLiteral("https://example.com/") + repeat(QStringLiteral("a/b-c_d.e"), n); }},
        {"combining marks", [](int n) { return QStringLiteral("a") + QString(n * 2, QChar(0x0301)); }},
        {"emoji without spaces", [](int n) {
             QString out;
             for (int i = 0; i < n * 2; ++i) out += QString::fromUcs4(std::u32string(1, char32_t(0x1F400 + i % 250)).data(), 1);
             return out;
         }},
        {"private-use characters", [](int n) {
             QString out;
             for (int i = 0; i < n * 2; ++i) out += QChar(0xE000 + i % 6400);
             return out;
         }},
    };
}

double msSince(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

int shownUnits(const PostContent* post) {
    int units = 0;
    for (const PostTextView* view : post->textViews()) units += static_cast<int>(view->shownText().size());
    return units;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The interface font follows the language; Hindi puts a Devanagari face first.
    const QByteArray language = qgetenv("TAVIK_BENCH_LANG");
    if (language.isEmpty()) {
        ui::installTheme(ui::Theme{});
    } else {
        ui::applyTheme(ui::Theme{}, language.toStdString());
    }

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // The window stays at the size it is given, as a timeline does: a long post's lines at 120 px would
    // otherwise make it tens of thousands of pixels tall.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    window.resize(336, 800);
    window.show();
    QCoreApplication::processEvents();

    // Fonts and the first fallback lookups are loaded once per process, not per post: the program does it
    // at a quiet moment after its window is up, with the same warm-up.
    double warmMs = 0;
    double warmStep = 0;
    for (std::size_t step = 0; step < post_font_warmup::steps(); ++step) {
        QElapsedTimer warmClock;
        warmClock.start();
        post_font_warmup::runStep(step);
        warmStep = std::max(warmStep, msSince(warmClock));
        warmMs += msSince(warmClock);
    }
    std::printf("post_layout_bench: budget layout <= 30 ms at any width, stall <= 50 ms\n");
    std::printf("font warm-up (once per process, at idle after the first window): %.2f ms in %zu steps, "
                "longest %.2f ms\n",
                warmMs, post_font_warmup::steps(), warmStep);
    std::printf("%-24s %7s %7s %9s %9s %9s %9s  %s\n", "kind", "reps", "units", "parse ms", "post ms", "layout ms",
                "stall ms", "shown units");
    double worstLayout = 0;
    double worstStall = 0;
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Kind& kind : kinds()) {
        if (!only.isEmpty() && !QString::fromLatin1(kind.name).contains(only)) continue;
        for (const int reps : {10'000, 30'000, 100'000}) {
            const QString text = kind.make(reps);
            // Each case parses anew, as a post seen for the first time does.
            PostDocumentCache::shared().clear();

            QElapsedTimer clock;
            clock.start();
            const PostDocument parsed = PostDocument::parse(text, false, false);
            const double parseMs = msSince(clock);
            (void)parsed;

            std::vector<double> steps;
            window.resize(336, 800);
            clock.restart();
            PostContentParams params;
            params.text = text;
            params.isMarkdown = true;
            auto* post = new PostContent(std::move(params));
            column->addWidget(post);
            post->show();
            column->activate();
            window.repaint();
            steps.push_back(msSince(clock));
            double postMs = steps.back();
            const bool parsedAway = text.size() >= PostDocumentCache::kFrom;
            // A long post's text is shown over several turns of the loop, once the worker's parse is back: each
            // turn that does work counts (taking the parse in, cutting, laying out, placing and drawing); the
            // turns that only wait do not.
            while (post->isPending()) {
                clock.restart();
                QCoreApplication::processEvents();
                const double turn = msSince(clock);
                if (turn >= kIdleTurnMs || !post->isPending()) {
                    steps.push_back(turn);
                    postMs += turn;
                }
                QThread::usleep(200);
            }
            clock.restart();
            column->activate();
            window.repaint();
            steps.push_back(msSince(clock));
            postMs += steps.back();
            const double layoutMs = std::max(0.0, postMs - (parsedAway ? 0.0 : parseMs));
            for (const int width : {120, 720, 336}) {
                clock.restart();
                window.resize(width, 800);
                column->activate();
                window.repaint();
                steps.push_back(msSince(clock));
            }
            const int shown = shownUnits(post);
            if (post->showMoreButton() != nullptr) {
                clock.restart();
                post->showMore();
                column->activate();
                window.repaint();
                steps.push_back(msSince(clock));
            }
            const double stall = *std::max_element(steps.begin(), steps.end());
            worstLayout = std::max(worstLayout, layoutMs);
            worstStall = std::max(worstStall, stall);
            std::printf("%-24s %7d %7lld %9.2f %9.2f %9.2f %9.2f  %d\n", kind.name, reps,
                        static_cast<long long>(std::min<qsizetype>(text.size(), PostDocument::kMaxUnits)), parseMs,
                        postMs, layoutMs, stall, shown);
            std::fflush(stdout);
            delete post;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    std::printf("worst layout %.2f ms (budget 30), worst stall %.2f ms (budget 50)\n", worstLayout, worstStall);
    return 0;
}
