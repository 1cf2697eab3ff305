#pragma once

// The look: one palette and one style sheet on the Fusion style, made from a Theme. The edition supplies the
// Theme (MessengerPresentation::theme); applyTheme installs it application-wide and adapts the font to the
// interface language.
//
// Widgets choose their look through properties the style sheet knows, never through style sheets of their
// own:
//   QPushButton  variant = filled | tonal | outlined | text | destructive   (buttons.h makes them)
//   QToolButton  variant = icon
//   QLabel       tone    = muted | error | primary
//   QWidget      surface = page | bar | sheet | card | snack                (background of a container)
//   QPlainTextEdit, QTextEdit, QComboBox  outlined = true   (the outlined field's shape: setOutlined)
// After changing a property at run time, call repolish(widget).

#include <QPalette>
#include <QRgb>
#include <QString>

#include <string_view>

#include "tavik_messenger/ui/theme_colors.h"

class QWidget;

namespace tavik::ui {

struct InputStyle {
    int horizontalPadding = 18;
    int verticalPadding = 14;
    int radius = 24;
};

struct Theme {
    ColorScheme colors = kLightScheme3056D3;
    QRgb pageBackground = kLightScheme3056D3.background;
    QRgb appBarBackground = kLightScheme3056D3.surface;
    InputStyle input;
};

QPalette themePalette(const Theme& theme);
QString themeStyleSheet(const Theme& theme);

// Installs the Fusion style, the palette, the style sheet and the font for `languageCode` on the running
// QApplication. Call again on a language change; the font change reaches every widget in place.
void applyTheme(const Theme& theme, std::string_view languageCode);
// applyTheme now in the current interface language, and again after every language change (TavikApp does
// this once at start).
void installTheme(const Theme& theme);
// The theme last applied (a default Theme before that).
const Theme& currentTheme();
// The colour of raised surfaces (dialogs): the surface tinted with the primary colour as at elevation
// level 3, so that a dialog stands apart from the page and the timeline under it.
QRgb raisedSurface(const Theme& theme);

// Marks a container's background role (page, bar, sheet, card, snack) and lets the style sheet paint it.
void setSurface(QWidget* widget, const char* role);
// Gives a multi-line input or a drop-down the outlined text field's shape, focus colour and padding.
void setOutlined(QWidget* widget);
// Re-reads the style sheet after a property used by it changed.
void repolish(QWidget* widget);

// `color` with an alpha of `opacity` (0..1), as Material's state layers and disabled contents use it.
QString rgba(QRgb color, double opacity = 1.0);

}  // namespace tavik::ui
