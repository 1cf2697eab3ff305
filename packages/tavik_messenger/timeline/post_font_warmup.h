#pragma once

// The first character that no installed font has makes Qt open every fallback font once per process to look
// for it (tens of milliseconds); the first character of a script loads that script's font. Laying out sample
// posts at a quiet moment moves that cost off the first message that needs it.

#include <QStringList>

#include <cstddef>

namespace tavik::post_font_warmup {

// Whether a person with these languages (QLocale::uiLanguages() form, most wanted first) reads Chinese,
// Japanese or Korean: only then are their fonts warmed up ahead.
bool eastAsian(const QStringList& languages);

// How many steps the warm-up takes for the system's languages; each lays out and paints, off screen, one
// sample post.
std::size_t steps();
void runStep(std::size_t step);

// Runs the steps on the event loop, one per turn, starting `delayMs` after the call: the first window is
// painted by then, and a user has not reached a conversation yet.
void schedule(int delayMs = 800);

}  // namespace tavik::post_font_warmup
