#pragma once

// The button kinds of the theme (Material 3 common buttons) and the icon button. Every button gets its
// object name from the caller's screen; these only set the look.

#include <QString>

#include <string_view>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class QWidget;

namespace tavik::ui {

enum class ButtonVariant { Filled, Tonal, Outlined, Text, Destructive };

QPushButton* makeButton(ButtonVariant variant, const QString& text, QWidget* parent = nullptr);
// Changes the look of an existing button.
void setButtonVariant(QPushButton* button, ButtonVariant variant);
// A round icon button; `tooltip` is also its accessible name.
QToolButton* makeIconButton(std::string_view icon, const QString& tooltip, QWidget* parent = nullptr);
// The action row at the foot of a dialog: `dismiss` then `accept`, at its end, a small gap between them.
QHBoxLayout* dialogActions(QPushButton* dismiss, QPushButton* accept);

// Marks the main action of a form: Enter anywhere in the form presses it, in a dialog and in a page alike
// (ModalSurface handles the key), unless a multi-line editor takes the key, a field moves on to the next one,
// or another button has the focus. Not for destructive actions: Enter must not delete.
inline constexpr const char* kMainActionProperty = "mainAction";
void setMainAction(QPushButton* button);

}  // namespace tavik::ui
