/*
 * Builds the body of a report and posts it. ReportDraft fixes the report id at construction, and
 * body adds the target's ids and the trimmed reason. submitReport maps a blank reason, a
 * std::exception and a success to the three ReportResult values, so a caller can try again with
 * the same draft.
 */
#include "tavik_messenger/safety/safety_report.h"

#include <QString>

#include <chrono>
#include <exception>
#include <utility>

namespace tavik::safety_ui {

// An opening time of 5000000 gives the id "report-5000000".
ReportDraft::ReportDraft(ReportTarget target, std::int64_t openedAtMicros)
    : target_(std::move(target)), clientReportId_("report-" + std::to_string(openedAtMicros)) {}

std::int64_t ReportDraft::nowMicros() {
    // Whole microseconds: milliseconds times 1000 would give two dialogs opened in one millisecond the same
    // id, and the server keeps one report per id.
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The ai flag wins over a message id: an AI result that also names a message is of kind "ai",
// while body still sends its message_id.
std::string ReportDraft::kind() const {
    if (target_.ai) return "ai";
    return target_.messageId ? "message" : "user";
}

std::string ReportDraft::helpKey() const {
    return target_.processingId ? "outgoing_report_help" : "safety_report_help";
}

std::optional<boost::json::object> ReportDraft::body(std::string_view reason) const {
    // Unicode white space, as a person sees blank text.
    const QString trimmed = QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    boost::json::object body;
    body["client_report_id"] = clientReportId_;
    body["kind"] = kind();
    if (target_.processingId) body["processing_id"] = *target_.processingId;
    if (target_.messageId) body["message_id"] = *target_.messageId;
    if (target_.userId) body["user_id"] = *target_.userId;
    body["reason"] = trimmed.toStdString();
    return body;
}

// draft and reason are taken by value, so the coroutine owns them while the request is pending.
QCoro::Task<ReportResult> submitReport(std::shared_ptr<MessageTransport> transport, ReportDraft draft,
                                       std::string reason) {
    auto body = draft.body(reason);
    if (!body) co_return ReportResult::NothingToSend;
    try {
        auto post = transport->request("POST", "/api/v1/safety/reports", std::move(*body));
        co_await std::move(post);
    } catch (const std::exception&) {
        co_return ReportResult::Failed;
    }
    co_return ReportResult::Sent;
}

}  // namespace tavik::safety_ui
