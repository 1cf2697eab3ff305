#pragma once

// The one-time pads of one direct conversation: import a pad file, unlock a stored pad, choose the pad the
// chat sends with, ask the server for a pad's status, see the peer's rows that arrived and those missing,
// and lock every pad. A list of the pads shared with the peer, and a password form once a pad or a file is
// chosen; drawn in the key-flow frame over the account's OtpController.
//
// One operation at a time: while it runs every control is disabled and close requests are refused.
//
// Object names: "otpMessage", "otpPick", "otpLock", "otpPad.<pad id>" (a pad's block) with "otpOpen",
// "otpSelect", "otpStatus" inside it, "otpFormTitle", "otpPassword", and the frame's.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <boost/json/object.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/keys/key_flow_frame.h"
#include "tavik_messenger/ui/back_interceptor.h"

namespace tavik {

class KeyForm;
class OtpController;

class OtpDialog : public KeyFlowFrame, public ui::BackInterceptor {
    Q_OBJECT
public:
    // The largest pad file taken: 46 MiB.
    static constexpr std::int64_t kMaxFileBytes = 48'234'496;

    OtpDialog(std::shared_ptr<OtpController> controller, std::string chatId, std::string peerId,
              QWidget* parent = nullptr);
    ~OtpDialog() override;

    // In the form: a pad or a file is chosen.
    bool inForm() const { return padId_.has_value() || file_.has_value(); }
    const std::optional<QString>& message() const { return message_; }

    bool allowBack() override;

private:
    struct PickedFile {
        std::string name;
        std::string bytes;
    };
    using Operation = std::function<QCoro::Task<void>()>;

    static QCoro::Task<void> run(QPointer<OtpDialog> self, Operation action);
    static QCoro::Task<void> pickFile(QPointer<OtpDialog> self);
    static QCoro::Task<void> submit(QPointer<OtpDialog> self, std::optional<std::string> padId,
                                    std::optional<PickedFile> file, std::string password);
    static QCoro::Task<void> selecting(QPointer<OtpDialog> self, std::string padId);
    static QCoro::Task<void> refreshing(QPointer<OtpDialog> self, std::string padId);

    void back();
    bool closeRequested();
    void toList();
    void forgetFile();
    void primary();
    void startOperation(Operation action);
    void rebuild();
    void applyBusy();
    void addPad(const std::string& padId, const boost::json::object& record);

    std::shared_ptr<OtpController> controller_;
    std::string chatId_;
    std::string peerId_;

    QString password_;
    bool busy_ = false;
    std::optional<std::string> padId_;
    std::optional<PickedFile> file_;
    std::optional<QString> message_;

    QVBoxLayout* column_ = nullptr;
    KeyForm* form_ = nullptr;
    std::vector<QPointer<QWidget>> controls_;
};

namespace otp_dialog {

// Reads a pad file of at most OtpDialog::kMaxFileBytes on a worker; a longer one is StateError(`tooLong`).
QCoro::Task<std::string> readPadFile(std::string path, QString tooLong);

// Shows the pad dialog over the window of `context` (a dialog box from 700 by 600 up, a full page below);
// completes when it closes.
QCoro::Task<void> showOtpDialog(QWidget* context, std::shared_ptr<OtpController> controller,
                                std::string chatId, std::string peerId);

}  // namespace otp_dialog
}  // namespace tavik
