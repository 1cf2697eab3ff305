/*
 * Keeps a read-only text edit exactly as tall as its wrapped text. Every resize lays the text out
 * again at the new width and fixes the height to match, which is why both scroll bars can be
 * switched off.
 */
#include "tavik_messenger/keys/selectable_token.h"

#include <QFontDatabase>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextOption>

#include <cmath>

namespace tavik {

SelectableToken::SelectableToken(const QString& text, int pixelSize, QWidget* parent) : QTextEdit(parent) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(pixelSize);
    setFont(mono);
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The page's colour shows through, as behind a label.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
    document()->setDocumentMargin(0);
    setPlainText(text);
    setAccessibleName(text);
    fitHeight();
}

void SelectableToken::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void SelectableToken::fitHeight() {
    // The width has to be set before the size is read, since it decides the number of lines. A
    // height of 40.2 becomes 41, so the last line is not cut.
    document()->setTextWidth(viewport()->width());
    const int height = static_cast<int>(std::ceil(document()->size().height())) + 2 * frameWidth();
    // Fixing the height can cause another resize event, which leads back here; the comparison ends
    // that loop once the height fits.
    if (height != this->height()) setFixedHeight(height);
}

}  // namespace tavik
