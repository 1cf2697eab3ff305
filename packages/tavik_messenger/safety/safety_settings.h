#pragma once

// The safety page of the settings: the legal page entry and the support text, the users this account
// blocked with a way to unblock each, and the account deletion. It closes with true once the server
// accepted the deletion; closed any other way it yields nothing.
//
// The blocked users are loaded when the page is made and again after each unblock; when loads overlap,
// the answer of the last one started is shown and an older answer arriving later is dropped.
//
// Object names: "safetySettings", "safetyBack", "safetyTitle", "safetyLegal", "safetySupport",
// "safetyError", "safetyNoBlocks", "safetyBlock.<n>" (its label "user", button "unblock"), "safetyDelete".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/safety/delete_account_dialog.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tavik {
namespace ui {
class SettingsEntry;
}

namespace safety_ui {

class SafetySettings : public QWidget {
    Q_OBJECT
public:
    explicit SafetySettings(std::shared_ptr<MessageTransport> transport, QWidget* parent = nullptr);

    QCoro::Task<void> load();
    QCoro::Task<void> unblock(std::string userId);
    QCoro::Task<void> deleteAccount();

    // None until the first successful load.
    const std::optional<std::vector<boost::json::object>>& blocks() const { return blocks_; }
    bool busy() const { return busy_; }
    // Told of the deletion request's steps (DeleteAccountDialog::setListener), before the page closes.
    void setDeletionListener(DeletionListener listener) { deletionListener_ = std::move(listener); }

private:
    static QCoro::Task<void> runLoad(QPointer<SafetySettings> page);
    static QCoro::Task<void> runUnblock(QPointer<SafetySettings> page, std::string userId);
    static QCoro::Task<void> runDelete(QPointer<SafetySettings> page);
    void retranslate();
    void refresh();
    void showBlocks();
    void close(std::optional<bool> deleted);

    std::shared_ptr<MessageTransport> transport_;
    DeletionListener deletionListener_;
    std::optional<std::vector<boost::json::object>> blocks_;
    std::optional<std::string> errorKey_;
    bool busy_ = false;
    std::uint64_t loads_ = 0;

    QToolButton* back_;
    QLabel* title_;
    ui::SettingsEntry* legal_;
    QLabel* support_;
    QLabel* heading_;
    QLabel* error_;
    QLabel* noBlocks_;
    QVBoxLayout* rows_;
    std::vector<QWidget*> rowWidgets_;
    ui::SettingsEntry* delete_;
};

// Pushes the page; true when the account deletion was accepted.
QCoro::Task<bool> showSafetySettings(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                     DeletionListener deletionListener = {});

}  // namespace safety_ui
}  // namespace tavik
