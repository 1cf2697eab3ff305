// A peer's post text through the layout budget. A cut never uses more than its budget and always shows
// something while there is something to show; text spans lose nothing and keep their order across what is
// shown and what is left; only a link or picture label that alone passes the budget is shortened, to a head
// of itself and an ellipsis; a cut never falls inside a surrogate pair. A long unbroken run gets only
// zero-width spaces, at grapheme boundaries.
//
// Input: the first byte sets the budget; the rest, in UTF-8, is split at U+001F into spans whose first
// character picks the kind ('#': a link, '!': an image, each labelled by the rest; anything else: text).
#include <QFont>
#include <QString>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_gui_application.h"
#include "tavik_messenger/timeline/post_document.h"
#include "tavik_messenger/timeline/post_text_budget.h"

namespace {

using namespace tavik;
namespace budget = post_text_budget;

constexpr QChar kEllipsis(0x2026);
constexpr QChar kZeroWidthSpace(0x200B);

bool splitsPair(const QString& text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

std::vector<PostSpan> spansOf(const QString& input) {
    std::vector<PostSpan> spans;
    for (const QString& piece : input.split(QChar(0x1F))) {
        PostSpan span;
        if (piece.startsWith(QLatin1Char('#'))) {
            span.kind = PostSpan::Kind::Link;
            span.text = piece.mid(1);
            span.target = QStringLiteral("https://example.org/");
        } else if (piece.startsWith(QLatin1Char('!'))) {
            span.kind = PostSpan::Kind::Image;
            span.alt = piece.mid(1);
            span.target = QStringLiteral("https://example.org/a.png");
        } else {
            span.text = piece;
        }
        spans.push_back(span);
    }
    return spans;
}

QString labelOf(const PostSpan& span) {
    return span.kind == PostSpan::Kind::Image ? span.alt : span.text;
}

QString textOf(const std::vector<PostSpan>& spans) {
    QString text;
    for (const PostSpan& span : spans) {
        if (span.kind == PostSpan::Kind::Text) text += span.text;
    }
    return text;
}

std::vector<QString> labelsOf(const std::vector<PostSpan>& spans) {
    std::vector<QString> labels;
    for (const PostSpan& span : spans) {
        if (span.kind != PostSpan::Kind::Text) labels.push_back(labelOf(span));
    }
    return labels;
}

void checkCut(const std::vector<PostSpan>& spans, const QFont& font, int limit) {
    const budget::Cut cut = budget::cut(spans, font, limit);
    if (cut.used > limit) __builtin_trap();
    bool anything = false;
    for (const PostSpan& span : spans) anything = anything || !labelOf(span).isEmpty();
    if (anything && cut.shown.empty()) __builtin_trap();

    std::vector<PostSpan> after = cut.shown;
    after.insert(after.end(), cut.rest.begin(), cut.rest.end());
    if (textOf(after) != textOf(spans)) __builtin_trap();

    const std::vector<QString> before = labelsOf(spans);
    std::vector<QString> labels = labelsOf(after);
    if (labels.size() != before.size()) __builtin_trap();
    if (!labels.empty() && labels[0] != before[0]) {
        // Shortened: the first span, alone in the piece, as a head of its label and an ellipsis.
        if (cut.shown.size() != 1 || spans[0].kind == PostSpan::Kind::Text) __builtin_trap();
        const QString head = labels[0].chopped(1);
        if (!labels[0].endsWith(kEllipsis) || head.isEmpty() || !before[0].startsWith(head) ||
            splitsPair(before[0], head.size()))
            __builtin_trap();
        labels[0] = before[0];
    }
    if (labels != before) __builtin_trap();

    // A text span cut in two: not inside a surrogate pair.
    if (!cut.shown.empty() && !cut.rest.empty() && cut.shown.back().kind == PostSpan::Kind::Text &&
        cut.rest.front().kind == PostSpan::Kind::Text) {
        const QString joined = cut.shown.back().text + cut.rest.front().text;
        if (splitsPair(joined, cut.shown.back().text.size())) __builtin_trap();
    }
}

void checkBreaks(const QString& text) {
    const QString broken = budget::breakLongRuns(text);
    if (text.size() <= budget::kLongestUnbroken && broken != text) __builtin_trap();
    // The text is the broken one less some of its zero-width spaces, each added one at a grapheme boundary.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype i = 0;
    for (qsizetype j = 0; j < broken.size(); ++j) {
        if (i < text.size() && broken[j] == text[i]) {
            ++i;
            continue;
        }
        if (broken[j] != kZeroWidthSpace) __builtin_trap();
        graphemes.setPosition(i);
        if (i == 0 || !graphemes.isAtBoundary()) __builtin_trap();
    }
    if (i != text.size()) __builtin_trap();
}

void checkRoughLines(const QString& text, int limit) {
    const std::vector<int> lines = budget::roughLines(text, limit);
    if (lines.empty() || lines.size() > std::size_t(text.count(QLatin1Char('\n'))) + 1) __builtin_trap();
    long long total = 0;
    for (const int width : lines) {
        if (width < 0) __builtin_trap();
        total += width;
    }
    if (total > 2LL * text.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::needGuiApplication("post_text_budget_fuzz");
    const int limit = 1 + 4 * data[0];
    const QString input =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QFont font;
    checkCut(spansOf(input), font, limit);
    checkBreaks(input);
    checkRoughLines(input, limit);
    return 0;
}
