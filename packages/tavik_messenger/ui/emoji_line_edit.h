#pragma once

// Emoji sequences kept whole in a line edit. QLineEdit takes a font per character: the emoji presentation
// selector (U+FE0F), which the colour font lacks, comes from another font and splits a sequence that holds
// one (a rainbow flag falls apart into a white flag and a rainbow), and a skin tone after a hand that a
// symbol font also has comes out as a square. Each emoji cluster is set in the colour font alone, without
// fallbacks, through the edit's own per-range formats; the text is not changed.

class QLineEdit;

namespace tavik::ui {

// Keeps the edit's emoji clusters whole from now on, through every change of its text. Read-only and hidden
// (password) edits are left as they are; an input method's composition is never disturbed.
void keepEmojiWhole(QLineEdit* edit);

}  // namespace tavik::ui
