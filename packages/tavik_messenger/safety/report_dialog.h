#pragma once

// The report dialog of a user, a message or an AI result: the explanation, the reason (two to five lines,
// at most 2000 characters), then report or cancel. One open dialog sends one client report id, however many
// tries it takes. A reason that is blank after trimming sends nothing.
//
// Object names: "reportHelp", "reportReason", "reportError", "reportCancel", "reportSubmit".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/safety/safety_report.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavik::safety_ui {

class ReportDialog : public QWidget {
    Q_OBJECT
public:
    inline static constexpr int kMaxReasonLength = 2000;

    ReportDialog(std::shared_ptr<MessageTransport> transport, ReportTarget target, QWidget* parent = nullptr);

    const ReportDraft& draft() const { return draft_; }

private:
    static QCoro::Task<void> submit(QPointer<ReportDialog> dialog);
    void refresh();

    std::shared_ptr<MessageTransport> transport_;
    ReportDraft draft_;
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    QLabel* help_;
    QLabel* reasonLabel_;
    QPlainTextEdit* reason_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* submit_;
};

// Opens the dialog over the window of `context` and completes when it has closed. A sent report shows the
// snack bar "safety_report_sent".
QCoro::Task<void> reportContent(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                ReportTarget target);

}  // namespace tavik::safety_ui
