#pragma once

// What a post's text costs to lay out, and how much of it is laid out at once. Qt's text layout is linear
// only while lines find break opportunities and glyphs come from a font it has loaded: a run without any
// break point wraps in quadratic time, and every character that no installed font covers sends the layout
// through the whole fallback list again. A peer chooses the text, so both are bounded here.

#include <QString>
#include <QStringView>

#include <vector>

#include "tavik_messenger/timeline/post_document.h"

class QFont;

namespace tavik::post_text_budget {

// Cost units laid out in one go: about 12 ms of layout on an idle desktop core for the costliest text we know.
constexpr int kBudget = 12288;
// A run this long without a break opportunity gets zero-width spaces, one every kBreakEvery units.
constexpr int kLongestUnbroken = 48;
constexpr int kBreakEvery = 8;

// The text with a zero-width space after every kBreakEvery units of each run longer than kLongestUnbroken
// that has no line-break opportunity; grapheme clusters are never split. Shorter text is returned unchanged.
QString breakLongRuns(const QString& text);

// The cost of laying the text out in `font`: 1 per unit of Latin text and white space, 2 per other
// character that the font (with its fallbacks) renders, but 24 for the first of each distinct CJK character,
// 12 per emoji, 48 per character it does not render (or that was not checked yet: at most 64 new characters
// are checked per call; past them a CJK character counts as its block's first letter does), and 24 per
// combining mark stacked on another.
int cost(QStringView text, const QFont& font);

// Without asking any font: about how much of the text is shown at first, as the widths of its lines in average
// characters (a CJK character or an emoji counts two, a combining mark none). Every character is taken to
// render, so it errs towards more. What a post stands as while it cannot be cut yet (its parse is not back).
std::vector<int> roughLines(QStringView text, int budget = kBudget);

struct Cut {
    std::vector<PostSpan> shown;
    // What is left for later; empty when everything fitted.
    std::vector<PostSpan> rest;
    // The cost of `shown`.
    int used = 0;
};

// Splits the spans at the first point where `budget` cost units are used up, between grapheme clusters (inside
// one only when it is longer than 32 units, as thousands of stacked marks are); a
// link, jump or action label that alone exceeds the budget keeps its head and an ellipsis.
Cut cut(std::vector<PostSpan> spans, const QFont& font, int budget = kBudget);

}  // namespace tavik::post_text_budget
