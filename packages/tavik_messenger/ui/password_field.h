#pragma once

// A TextField for passwords and tokens: obscured, no suggestions or corrections, and an eye button at the
// end that reveals the text until pressed again. The text is never trimmed.

#include "tavik_messenger/ui/text_field.h"

class QAction;

namespace tavik::ui {

class PasswordField : public TextField {
    Q_OBJECT
public:
    explicit PasswordField(const QString& label = {}, QWidget* parent = nullptr);

    bool revealed() const { return revealed_; }
    void setRevealed(bool revealed);
    QAction* revealAction() const { return reveal_; }
    // The interface keys of the eye button's text and tooltip; "ui_show_password" and "ui_hide_password"
    // unless set.
    void setRevealTexts(const char* showKey, const char* hideKey);

private:
    void retranslate();

    QAction* reveal_;
    bool revealed_ = false;
    const char* showKey_ = "ui_show_password";
    const char* hideKey_ = "ui_hide_password";
};

}  // namespace tavik::ui
