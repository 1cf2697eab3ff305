/*
 * Creates and updates labels whose text is shown literally, and fills or hides a form's error
 * line.
 */
#include "tavik_messenger/ui/plain_label.h"

#include <QLabel>

#include "tavik_messenger/l10n/l10n.h"

namespace tavik::ui {

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent, const char* tone) {
    auto* label = new QLabel(parent);
    // Set before the text, since QLabel's default format guesses whether a string is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyTextStyle(label, style);
    if (tone != nullptr && *tone != '\0') label->setProperty("tone", QString::fromLatin1(tone));
    label->setText(text);
    return label;
}

void setPlainText(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

void setErrorKey(QLabel* label, const std::optional<std::string>& key) {
    label->setText(key ? l10n::tr(*key) : QString());
    // Visibility follows the key's presence, not the text.
    label->setVisible(key.has_value());
}

}  // namespace tavik::ui
