#pragma once

// Multi-line inputs (the composer, descriptions, reasons) in the outlined field's look (theme.h setOutlined),
// and the height that shows a number of their lines whatever frame and padding the style gives them.

class QPlainTextEdit;

namespace tavik::ui {

// Outlines `edit` and polishes it, so that its frame, padding and font are those of the theme from now on.
void outlineTextArea(QPlainTextEdit* edit);
// The height of `edit` that shows `lines` lines of its text: its frame and padding, its document's margin
// and the lines at its font's line spacing.
int textAreaHeight(QPlainTextEdit* edit, int lines);

}  // namespace tavik::ui
