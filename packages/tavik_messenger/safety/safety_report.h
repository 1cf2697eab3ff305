#pragma once

// The report of a user, a message or an AI result: what the report dialog sends. The dialog fixes its
// client report id when it opens, so every attempt of one dialog is the same report to the server.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "message_pipeline/client/ports.h"

namespace tavik::safety_ui {

struct ReportTarget {
    bool ai = false;
    std::optional<std::string> messageId;
    std::optional<std::string> processingId;
    std::optional<std::string> userId;
};

enum class ReportResult {
    // The reason was empty after trimming: nothing sent, nothing shown.
    NothingToSend,
    // Show the snack bar "safety_report_sent" and close the dialog.
    Sent,
    // Show "safety_failed" in the dialog; the next try sends the same report id.
    Failed,
};

class ReportDraft {
public:
    // `openedAtMicros`: microseconds since the Unix epoch when the dialog opened.
    explicit ReportDraft(ReportTarget target, std::int64_t openedAtMicros = nowMicros());

    const std::string& clientReportId() const { return clientReportId_; }
    const ReportTarget& target() const { return target_; }
    // "ai", else "message" with a message id, else "user".
    std::string kind() const;
    // The dialog's explanation: "outgoing_report_help" for a processing result, else "safety_report_help".
    std::string helpKey() const;
    // The body of POST /api/v1/safety/reports; none for a reason that is empty after trimming.
    std::optional<boost::json::object> body(std::string_view reason) const;

    static std::int64_t nowMicros();

private:
    ReportTarget target_;
    std::string clientReportId_;
};

QCoro::Task<ReportResult> submitReport(std::shared_ptr<MessageTransport> transport, ReportDraft draft,
                                       std::string reason);

}  // namespace tavik::safety_ui
