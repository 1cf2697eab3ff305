#include "tavik_messenger/chat/composer_input.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

#include "tavik_messenger/conversation/message_text_limit.h"

namespace tavik {
namespace {

constexpr qsizetype kUnbrokenRun = 512;

}  // namespace

ComposerInput::ComposerInput(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        changedAt_ = position;
        changedLength_ = added;
    });
}

void ComposerInput::insertLimited(const QString& text) {
    using namespace message_text_limit;
    const QTextCursor cursor = textCursor();
    const QString present = toPlainText();
    const qsizetype kept = utf8Size(present) - utf8Size(QStringView(present).sliced(
                                                   cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()));
    const qsizetype units = fittingUnits(text, std::max<qsizetype>(0, kMaxBytes - kept));
    const QString piece = units == text.size() ? text : text.left(units);
    if (hasUnbrokenRun(piece, kUnbrokenRun)) wrapFor(piece);
    insertPlainText(piece);
    if (units < text.size()) emit cut();
}

void ComposerInput::wrapFor(QStringView text) {
    const bool anywhere = message_text_limit::hasUnbrokenRun(text, kUnbrokenRun);
    if (anywhere == wrapAnywhere_) return;
    wrapAnywhere_ = anywhere;
    setWordWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
}

bool ComposerInput::canInsertFromMimeData(const QMimeData* source) const {
    if (source != nullptr && insertedImage(*source)) return true;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerInput::insertFromMimeData(const QMimeData* source) {
    if (source != nullptr) {
        if (auto image = insertedImage(*source)) {
            // Not text: the screen attaches it as a file, and the field keeps what was typed.
            emit imageInserted(image->bytes, image->name);
            return;
        }
        if (source->hasText()) {
            insertLimited(source->text());
            ensureCursorVisible();
            return;
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

bool ComposerInput::enforceLimit() {
    using namespace message_text_limit;
    // characterCount() holds the final paragraph separator; three bytes per unit at most.
    if (static_cast<qsizetype>(document()->characterCount() - 1) * 3 <= kMaxBytes) return false;
    const QString text = toPlainText();
    const qsizetype over = utf8Size(text) - kMaxBytes;
    if (over <= 0) return false;
    // Take back the end of the last insertion, else (it was smaller than the excess) the end of the text.
    qsizetype from = std::clamp<qsizetype>(changedAt_, 0, text.size());
    qsizetype to = std::clamp<qsizetype>(changedAt_ + changedLength_, from, text.size());
    if (utf8Size(QStringView(text).sliced(from, to - from)) < over) {
        from = 0;
        to = text.size();
    }
    // The inserted part keeps its longest start that fits in what the rest leaves.
    const qsizetype room = utf8Size(QStringView(text).sliced(from, to - from)) - over;
    const qsizetype keep = fittingUnits(QStringView(text).sliced(from, to - from), room);
    QTextCursor cursor(document());
    cursor.setPosition(static_cast<int>(from + keep));
    cursor.setPosition(static_cast<int>(to), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    setTextCursor(cursor);
    emit cut();
    return true;
}

}  // namespace tavik
