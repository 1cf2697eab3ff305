#pragma once

// The password field of the key-flow forms: obscured with an eye button (tooltips "key_show_password" and
// "key_hide_password"), never trimmed, and brought to 0.3 of the visible height when it gets the focus or
// the window changes size while it has it.

#include "tavik_messenger/ui/password_field.h"

namespace tavik {

class KeyPasswordField : public ui::PasswordField {
    Q_OBJECT
public:
    explicit KeyPasswordField(const QString& label = {}, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleReveal();

    QWidget* watchedWindow_ = nullptr;
};

}  // namespace tavik
