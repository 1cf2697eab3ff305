#pragma once

// Labels for text that may come from outside (names, server answers, messages): always Qt::PlainText, so
// markup from a peer is shown as written and never run. Use these instead of a bare QLabel.

#include <QString>

#include <optional>
#include <string>

#include "tavik_messenger/ui/type_scale.h"

class QLabel;
class QWidget;

namespace tavik::ui {

// A word-wrapping plain-text label in `style`; `tone` is "", "muted", "error" or "primary" (theme.h).
QLabel* plainLabel(const QString& text, TextStyle style = TextStyle::BodyMedium, QWidget* parent = nullptr,
                   const char* tone = "");
// Sets the text of any label, forcing plain text first.
void setPlainText(QLabel* label, const QString& text);
// The error line of a form: the localised text of `key`, or hidden while there is none.
void setErrorKey(QLabel* label, const std::optional<std::string>& key);

}  // namespace tavik::ui
