#pragma once

// The question asked before decrypted content leaves the messenger: opened in another application or saved
// as a plain file. Cancel has the initial focus; only the confirm button answers true.
//
// Buttons: "exportWarning.cancel" and "exportWarning.accept"; the body text "exportWarning.text".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <optional>
#include <string>

namespace tavik {

class ExportWarningContent : public QWidget {
    Q_OBJECT
public:
    ExportWarningContent(bool external, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* cancel_;
};

// The dialog; false for cancel, Esc, the close button or any other dismissal.
QCoro::Task<bool> askExportWarning(QWidget* context, bool external);

// True without asking when needsExportWarning(mode, warn) is false; otherwise the export warning's answer.
// `external`: opening in another application, else saving. Never fails.
QCoro::Task<bool> confirmFileExport(QWidget* context, bool warn, bool external,
                                    std::optional<std::string> mode);

}  // namespace tavik
