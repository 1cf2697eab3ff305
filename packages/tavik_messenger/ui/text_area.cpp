#include "tavik_messenger/ui/text_area.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <cmath>

#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

void outlineTextArea(QPlainTextEdit* edit) {
    setOutlined(edit);
    edit->ensurePolished();
}

int textAreaHeight(QPlainTextEdit* edit, int lines) {
    edit->ensurePolished();
    // The frame widths the style sheet gives (border and padding) are what the contents rectangle leaves out,
    // whatever size the widget has now.
    const int frame = edit->height() - edit->contentsRect().height();
    const int margin = 2 * static_cast<int>(std::ceil(edit->document()->documentMargin()));
    return lines * QFontMetrics(edit->font()).lineSpacing() + frame + margin;
}

}  // namespace tavik::ui
