#pragma once

// The question asked before decrypted content leaves the messenger: opened in another application or saved
// as a plain file. Cancel has the initial focus; only the confirm button answers true.
//
// Buttons: "exportWarning.cancel" and "exportWarning.accept"; the body text "exportWarning.text".

#include <qcoro/qcorotask.h>
#include <QWidget>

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

}  // namespace tavik
