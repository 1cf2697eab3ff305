#include "tavik_messenger/ui/character_limit.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"

namespace tavik::ui {

QString firstCharacters(const QString& text, int limit) {
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), limit);
}

QLabel* limitCharacters(TextField* field, int limit) {
    QLabel* counter = plainLabel(QString(), TextStyle::BodySmall, nullptr, "muted");
    counter->setWordWrap(false);
    counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLineEdit* edit = field->lineEdit();
    const auto follow = [edit, counter, limit] {
        const QString text = edit->text();
        const QString kept = firstCharacters(text, limit);
        if (kept != text) {
            const QSignalBlocker block(edit);
            edit->setText(kept);
        }
        counter->setText(QStringLiteral("%1/%2").arg(kept.toUcs4().size()).arg(limit));
    };
    QObject::connect(edit, &QLineEdit::textChanged, counter, follow);
    follow();
    return counter;
}

}  // namespace tavik::ui
