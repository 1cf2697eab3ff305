#include "tavik_messenger/timeline/post_text_budget.h"

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

#include "tavik_messenger/timeline/readable_address.h"

namespace tavik::post_text_budget {

namespace {

constexpr char16_t kZeroWidthSpace = 0x200B;
constexpr int kCheap = 1;
constexpr int kRendered = 2;
constexpr int kStackedMark = 24;
constexpr int kMissing = 48;
constexpr int kEmoji = 12;
// A CJK character's glyph is read from the font the first time it is laid out (its advance comes from the
// glyph outline): a part holds a bounded number of distinct ones, repeats cost as other rendered text.
constexpr int kNewCjkGlyph = 24;
constexpr int kChecksPerCall = 64;
constexpr qsizetype kLongestCluster = 32;

bool cheap(char32_t c) {
    // Latin and its punctuation, and the general punctuation block (spaces, joiners, dashes, quotes).
    return c < 0x0300 || (c >= 0x2000 && c <= 0x206F);
}

// Whether the font or one of its fallbacks has a glyph, remembered per font: asking costs a walk over the
// fallback list for every character that none of them covers.
class Coverage {
public:
    explicit Coverage(const QFont& font) : font_(font), known_(table(font)) {}

    // Unknown and not checked (the checks of this call are used up) counts as missing, except in a CJK block
    // whose first letter the font has: CJK fonts hold their blocks whole, and a CJK text brings thousands of
    // distinct characters.
    bool renders(char32_t c) {
        if (const auto found = known_.constFind(c); found != known_.constEnd()) return found.value();
        if (checks_ >= kChecksPerCall) {
            const char32_t first = cjkBlockStart(c);
            return first != 0 && check(first);
        }
        ++checks_;
        return check(c);
    }

private:
    bool check(char32_t c) {
        if (const auto found = known_.constFind(c); found != known_.constEnd()) return found.value();
        if (!metrics_) metrics_.emplace(font_);
        const bool has = metrics_->inFontUcs4(c);
        known_.insert(c, has);
        return has;
    }

public:
    // The first letter of the CJK block that holds c (kana, ideographs, Hangul syllables); 0 for any other.
    static char32_t cjkBlockStart(char32_t c) {
        struct Block {
            char32_t first, last, sample;
        };
        static constexpr Block kBlocks[] = {
            {0x3040, 0x309F, 0x3042},   {0x30A0, 0x30FF, 0x30A2},   {0x3400, 0x4DBF, 0x3400},
            {0x4E00, 0x9FFF, 0x4E00},   {0xAC00, 0xD7AF, 0xAC00},   {0xF900, 0xFAFF, 0xF900},
            {0x20000, 0x2A6DF, 0x20000},
        };
        for (const Block& block : kBlocks) {
            if (c >= block.first && c <= block.last) return block.sample;
        }
        return 0;
    }

private:
    static QHash<char32_t, bool>& table(const QFont& font) {
        static QHash<QString, QHash<char32_t, bool>> tables;
        return tables[font.key()];
    }

    QFont font_;
    QHash<char32_t, bool>& known_;
    std::optional<QFontMetrics> metrics_;
    int checks_ = 0;
};

// The code point at i; moves i past it (two units for a surrogate pair).
char32_t nextCodePoint(QStringView text, qsizetype& i) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        i += 2;
        return QChar::surrogateToUcs4(c, text[i - 1].unicode());
    }
    i += 1;
    return c;
}

bool isEmoji(char32_t c) {
    return c >= 0x1F000 && c <= 0x1FAFF;
}

// Walks the text's code points, adding up their cost.
class Meter {
public:
    explicit Meter(const QFont& font) : coverage_(std::in_place, font) {}
    // Without a font: every character is taken to render.
    Meter() = default;

    int costOf(QStringView text) {
        int total = 0;
        for (qsizetype i = 0; i < text.size();) total += step(text, i);
        return total;
    }

    // The cost of the code point at i; moves i past it.
    int step(QStringView text, qsizetype& i) {
        const qsizetype from = i;
        const char32_t c = nextCodePoint(text, i);
        return cost(c, static_cast<int>(i - from));
    }

    // The cost of the next code point, c, written in `units` UTF-16 units.
    int cost(char32_t c, int units) {
        const bool mark = QChar::isMark(c);
        const bool stacked = mark && previousMark_;
        previousMark_ = mark;
        if (stacked) return kStackedMark;
        if (cheap(c)) return kCheap * units;
        // An emoji is an inline object of its own, laid out apart from the text around it.
        if (isEmoji(c)) return kEmoji;
        if (coverage_ && !coverage_->renders(c)) return kMissing;
        if (Coverage::cjkBlockStart(c) != 0 && !seen_.contains(c)) {
            seen_.insert(c);
            return kNewCjkGlyph;
        }
        return kRendered;
    }

    void reset() { previousMark_ = false; }

    // The distinct CJK characters counted in the part so far: a span measured and then not taken must not
    // leave its characters behind.
    const QSet<char32_t>& seen() const { return seen_; }
    void setSeen(QSet<char32_t> seen) { seen_ = std::move(seen); }

private:
    std::optional<Coverage> coverage_;
    bool previousMark_ = false;
    QSet<char32_t> seen_;
};

QString labelOf(const PostSpan& span) {
    switch (span.kind) {
        case PostSpan::Kind::Image:
            return span.alt;
        case PostSpan::Kind::Video:
            return span.alt.isEmpty() ? readableAddress(span.target) : span.alt;
        default:
            return span.text;
    }
}

void setLabel(PostSpan& span, const QString& label) {
    // A video keeps its address whole: it is what a press opens.
    if (span.kind == PostSpan::Kind::Image || span.kind == PostSpan::Kind::Video) {
        span.alt = label;
    } else {
        span.text = label;
    }
}

// The length of the longest head of `text`, ending between grapheme clusters, that costs at most `budget`;
// its cost goes to `used`.
qsizetype headWithin(const QString& text, Meter& meter, int budget, int& used) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    used = 0;
    int running = 0;
    qsizetype i = 0;
    meter.reset();
    while (i < text.size()) {
        running += meter.step(text, i);
        if (running > budget) break;
        graphemes.setPosition(i);
        // A cluster of thousands of marks is cut inside: nothing would ever fit otherwise.
        if (graphemes.isAtBoundary() || i - end >= kLongestCluster) {
            end = i;
            used = running;
        }
    }
    if (i >= text.size() && running <= budget) {
        end = text.size();
        used = running;
    }
    return end;
}

// The first cluster, or its first kLongestCluster units when it is longer.
qsizetype firstCluster(const QString& text) {
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = std::clamp<qsizetype>(graphemes.toNextBoundary(), 1, kLongestCluster);
    if (end < text.size() && text[end].isLowSurrogate()) ++end;
    return std::min(end, text.size());
}

}  // namespace

QString breakLongRuns(const QString& text) {
    if (text.size() <= kLongestUnbroken) return text;
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    QString out;
    qsizetype copied = 0;
    qsizetype previous = 0;
    for (qsizetype next = lines.toNextBoundary(); next >= 0; next = lines.toNextBoundary()) {
        if (next - previous > kLongestUnbroken) {
            qsizetype at = previous + kBreakEvery;
            while (at < next) {
                graphemes.setPosition(at);
                if (!graphemes.isAtBoundary()) at = graphemes.toNextBoundary();
                if (at < 0 || at >= next) break;
                if (out.isEmpty()) out.reserve(text.size() + text.size() / kBreakEvery + 1);
                out.append(QStringView(text).mid(copied, at - copied));
                out.append(QChar(kZeroWidthSpace));
                copied = at;
                at += kBreakEvery;
            }
        }
        previous = next;
        if (next >= text.size()) break;
    }
    if (copied == 0) return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

std::vector<int> roughLines(QStringView text, int budget) {
    std::vector<int> lines{0};
    Meter meter;
    for (qsizetype i = 0, used = 0; i < text.size() && used < budget;) {
        const qsizetype from = i;
        const char32_t c = nextCodePoint(text, i);
        used += meter.cost(c, static_cast<int>(i - from));
        if (c == '\n') {
            lines.push_back(0);
        } else if (!QChar::isMark(c)) {
            lines.back() += isEmoji(c) || Coverage::cjkBlockStart(c) != 0 ? 2 : 1;
        }
    }
    return lines;
}

int cost(QStringView text, const QFont& font) {
    Meter meter(font);
    return meter.costOf(text);
}

Cut cut(std::vector<PostSpan> spans, const QFont& font, int budget) {
    Cut result;
    Meter meter(font);
    int left = budget;
    std::size_t i = 0;
    for (; i < spans.size(); ++i) {
        PostSpan& span = spans[i];
        const QString label = labelOf(span);
        meter.reset();
        const QSet<char32_t> seenBefore = meter.seen();
        const int needed = meter.costOf(label);
        if (needed <= left) {
            left -= needed;
            result.used += needed;
            result.shown.push_back(std::move(span));
            continue;
        }
        meter.setSeen(seenBefore);
        int used = 0;
        if (span.kind == PostSpan::Kind::Text) {
            qsizetype head = headWithin(label, meter, left, used);
            // Every piece shows something, or "show more" would never get anywhere.
            if (head == 0 && result.shown.empty()) head = firstCluster(label);
            if (head > 0) {
                result.used += used;
                PostSpan shown = span;
                shown.text = label.left(head);
                result.shown.push_back(std::move(shown));
                span.text = label.mid(head);
            }
            break;
        }
        // A link or picture label moves whole to the next piece; alone, it is shortened.
        if (!result.shown.empty()) break;
        const qsizetype head = headWithin(label, meter, std::max(0, left - 1), used);
        // Nothing fits: the first cluster stands for the label (one unit could be half a surrogate pair).
        setLabel(span, label.left(head > 0 ? head : firstCluster(label)) + QChar(0x2026));
        result.used += used + 1;
        result.shown.push_back(std::move(span));
        ++i;
        break;
    }
    for (; i < spans.size(); ++i) {
        if (spans[i].kind == PostSpan::Kind::Text && spans[i].text.isEmpty()) continue;
        result.rest.push_back(std::move(spans[i]));
    }
    return result;
}

}  // namespace tavik::post_text_budget
