#include "tavik_messenger/ui/emoji_line_edit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTextCharFormat>

#include "tavik_messenger/ui/emoji_text.h"

namespace tavik::ui {
namespace {

// Lives as the edit's child. The formats travel as an input-method event without text: the one way in which
// a QLineEdit takes formats for ranges of its text.
class EmojiFormats : public QObject {
public:
    explicit EmojiFormats(QLineEdit* edit) : QObject(edit), edit_(edit) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, &EmojiFormats::apply);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A composition owns the formats until it ends; its commit changes the text, which sets them again.
        if (watched == edit_ && event->type() == QEvent::InputMethod && !applying_)
            composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
        return false;
    }

private:
    void apply() {
        if (composing_ || edit_->isReadOnly() || edit_->echoMode() != QLineEdit::Normal) return;
        QTextCharFormat emoji;
        emoji.setFontFamilies({QString::fromLatin1(kEmojiFamily)});
        emoji.setFontStyleStrategy(QFont::NoFontMerging);
        const QString text = edit_->text();
        // The edit places the ranges from its cursor.
        const int cursor = edit_->cursorPosition();
        QList<QInputMethodEvent::Attribute> ranges;
        forEachEmojiCluster(text, [&](qsizetype start, qsizetype length, bool isEmoji) {
            if (isEmoji) {
                ranges.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
                                                           static_cast<int>(start) - cursor,
                                                           static_cast<int>(length), emoji));
            }
        });
        if (ranges.isEmpty() && !set_) return;
        set_ = !ranges.isEmpty();
        QInputMethodEvent event(QString(), ranges);
        applying_ = true;
        QCoreApplication::sendEvent(edit_, &event);
        applying_ = false;
    }

    QLineEdit* edit_;
    bool composing_ = false;
    bool applying_ = false;
    bool set_ = false;
};

}  // namespace

void keepEmojiWhole(QLineEdit* edit) {
    new EmojiFormats(edit);
}

}  // namespace tavik::ui
