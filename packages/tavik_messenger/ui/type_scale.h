#pragma once

// The one type scale (Material 3 roles, sizes in logical pixels). The fonts it gives carry only a size and a
// weight: the family stays inherited from the application font, so a language change (Hindi is drawn in
// Noto Sans Devanagari) reaches every styled widget.

#include <QFont>

class QWidget;

namespace tavik::ui {

enum class TextStyle {
    DisplaySmall,   // 36
    HeadlineSmall,  // 24
    TitleLarge,     // 22
    TitleMedium,    // 16, medium
    TitleSmall,     // 14, medium
    BodyLarge,      // 16
    BodyMedium,     // 14, the application's default
    BodySmall,      // 12
    LabelLarge,     // 14, medium: buttons
    LabelMedium,    // 12, medium
    LabelSmall,     // 11, medium
};

QFont textFont(TextStyle style);
void applyTextStyle(QWidget* widget, TextStyle style);

}  // namespace tavik::ui
