#pragma once

// The server-settings dialog: another server origin, returned normalised. It stores nothing and never
// contacts the server.
//
// Object names: "serverSettingsAddress" (line edit "serverSettingsAddress.input"), "serverSettingsNote",
// "serverSettingsCancel", "serverSettingsApply".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace tavik {
namespace ui {
class TextField;
}

class ServerSettingsDialog : public QWidget {
    Q_OBJECT
public:
    explicit ServerSettingsDialog(const std::string& current, QWidget* parent = nullptr);

    // Closes with the normalised origin, or shows "s268" under the field.
    void apply();

private:
    void refresh();

    ui::TextField* address_;
    QLabel* note_;
    QPushButton* cancel_;
    QPushButton* apply_;
    bool invalid_ = false;
};

namespace server_settings {

// The normalised new origin when the user applies; none when the dialog is cancelled or dismissed.
QCoro::Task<std::optional<std::string>> editServer(QWidget* context, std::string current);

}  // namespace server_settings
}  // namespace tavik
