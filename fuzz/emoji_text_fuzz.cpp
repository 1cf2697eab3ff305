// A peer's text through the emoji cluster walk and what is built on it: the runs cover the text exactly once,
// in order, never split a surrogate pair and alternate between emoji and other text; the setting for painting
// only leaves out emoji presentation selectors of emoji runs, and maps every index back to the same
// character; a line cut to a width is the text itself or a head of it ending between characters, with an
// ellipsis, and no wider than that width.
//
// Input: the first byte sets the width of the cut line; the rest is the text in UTF-8.
#include <QFont>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_gui_application.h"
#include "tavik_messenger/ui/emoji_text.h"

namespace {

using namespace tavik;

struct Run {
    qsizetype start;
    qsizetype length;
    bool emoji;
};

bool splitsPair(const QString& text, qsizetype at) {
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

std::vector<Run> checkedRuns(const QString& text) {
    std::vector<Run> runs;
    ui::forEachEmojiRun(text, [&](qsizetype start, qsizetype length, bool emoji) {
        runs.push_back({start, length, emoji});
    });
    qsizetype at = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        if (run.start != at || run.length <= 0 || splitsPair(text, run.start)) __builtin_trap();
        if (i > 0 && runs[i - 1].emoji == run.emoji) __builtin_trap();
        at += run.length;
    }
    if (at != text.size()) __builtin_trap();
    return runs;
}

bool inEmojiRun(const std::vector<Run>& runs, qsizetype index) {
    for (const Run& run : runs) {
        if (index >= run.start && index < run.start + run.length) return run.emoji;
    }
    return false;
}

void checkSetting(const QString& text, const QFont& font, const std::vector<Run>& runs) {
    const ui::EmojiSetting setting = ui::emojiSetting(text, font);
    if (setting.origin.empty()) {
        if (setting.text != text) __builtin_trap();
    } else {
        if (setting.origin.size() != std::size_t(setting.text.size()) + 1) __builtin_trap();
        if (setting.origin.back() != text.size()) __builtin_trap();
        qsizetype next = 0;
        for (qsizetype i = 0; i < setting.text.size(); ++i) {
            const qsizetype from = setting.origin[std::size_t(i)];
            // What was left out between two kept characters: selectors inside emoji runs only.
            for (; next < from; ++next) {
                if (text[next] != QChar(0xFE0F) || !inEmojiRun(runs, next)) __builtin_trap();
            }
            if (from != next || setting.text[i] != text[from]) __builtin_trap();
            ++next;
        }
        for (; next < text.size(); ++next) {
            if (text[next] != QChar(0xFE0F) || !inEmojiRun(runs, next)) __builtin_trap();
        }
    }
    int end = 0;
    for (const auto& range : setting.formats) {
        if (range.start < end || range.length <= 0 || range.start + range.length > setting.text.size())
            __builtin_trap();
        end = range.start + range.length;
    }
}

void checkElided(const QString& text, const QFont& font, qreal width) {
    const QString line = ui::elideEmojiLine(text, font, width);
    // Measured as it is painted: never wider than asked, however the directions of its runs mix.
    if (!line.isEmpty() && ui::emojiLineWidth(line, font) > width) __builtin_trap();
    if (line == text || line.isEmpty()) return;
    if (!line.endsWith(QChar(0x2026))) __builtin_trap();
    QString head = line.chopped(1);
    // Qt joins a cut Arabic letter to the ellipsis with a zero-width joiner, so that it keeps its form.
    if (head.endsWith(QChar(0x200D)) && !text.startsWith(head)) head.chop(1);
    if (!text.startsWith(head) || head.size() >= text.size() || splitsPair(text, head.size()))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::needGuiApplication("emoji_text_fuzz");
    const qreal width = 4.0 * data[0];
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QFont font;
    const std::vector<Run> runs = checkedRuns(text);
    checkSetting(text, font, runs);
    checkElided(text, font, width);
    return 0;
}
