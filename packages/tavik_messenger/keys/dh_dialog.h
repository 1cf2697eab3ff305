#pragma once

// The one screen for the account's DH identity and the trust in a peer's key: unlock, create, restore,
// rotate (and cancel a pending rotation), the backup text, archived identities, comparing and pinning the
// peer's key, and the cloud allowance of a legacy conversation. A step-by-step flow over the DhController in
// the key-flow frame; whatever it changes, the chat screen reads back from the controller.
//
// One operation at a time: while it runs every control is disabled and close requests are refused. Every
// change of step empties the password fields and the message and unticks the loss warning.
//
// Object names: "dhMessage", "dh.<text key>" for paragraphs, buttons and checkboxes, "dh.field.<label key>"
// for fields, "own-fingerprint", "peer-fingerprint", "dh-backup", "dh.history", and the frame's.

#include <qcoro/qcorotask.h>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/keys/key_flow_frame.h"
#include "tavik_messenger/ui/back_interceptor.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tavik {

class DhController;
class KeyForm;

namespace ui {
class TextField;
}

class DhDialog : public KeyFlowFrame, public ui::BackInterceptor {
    Q_OBJECT
public:
    enum class Step { Home, Unlock, Create, Restore, Rotate, Verify, Backup, History, Success };

    // `initialAction`: "history" starts at the archived identities, "verify" at the peer's key (at unlock
    // while the identity is locked), anything else at unlock while a stored key is locked (no rotation
    // pending), else at home. Nothing is fetched at the start. Opened at unlock, the dialog closes once the
    // key is open unless the peer's key needs verifying (not pinned, or not the one the server publishes).
    DhDialog(std::shared_ptr<DhController> controller, std::string peerId, bool legacyConversation,
             const std::string& initialAction = "keys", QWidget* parent = nullptr);

    Step step() const { return step_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<std::string>& peerKey() const { return peerKey_; }

    // The interface text of a failed operation.
    static QString failureText(std::exception_ptr error);

    // System back: refused while busy or away from home; away from home it goes home.
    bool allowBack() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Operation = std::function<QCoro::Task<void>()>;

    static QCoro::Task<void> run(QPointer<DhDialog> self, Operation action);
    static QCoro::Task<void> fetchPeer(QPointer<DhDialog> self);
    // Shows the peer's key as fetched; none fails with the dialog's own refusal.
    void showPeerKey(const std::optional<std::string>& key);
    static QCoro::Task<void> verifyPeer(QPointer<DhDialog> self);
    static QCoro::Task<void> unlocking(QPointer<DhDialog> self, std::string password);
    static QCoro::Task<void> creating(QPointer<DhDialog> self, std::string password);
    static QCoro::Task<void> restoring(QPointer<DhDialog> self, std::string backup, std::string password);
    static QCoro::Task<void> rotating(QPointer<DhDialog> self, std::string account, std::string password);
    static QCoro::Task<void> trusting(QPointer<DhDialog> self, std::string key);
    static QCoro::Task<void> openingHistory(QPointer<DhDialog> self, std::string key, std::string password);
    static QCoro::Task<void> cancelPending(QPointer<DhDialog> self);
    static QCoro::Task<void> allowingCloud(QPointer<DhDialog> self);
    static QCoro::Task<void> askCloud(QPointer<DhDialog> self);
    static QCoro::Task<void> copyBackup(QPointer<DhDialog> self);

    void go(Step step);
    void back();
    bool closeRequested();
    // Checks the step's fields; only then runs `action` as an operation.
    void formAction(Operation action);
    void startOperation(Operation action);

    // Builds the body of the current step again from the state.
    void rebuild();
    void applyBusy();
    void scrollToTop();

    QLabel* paragraph(const char* key, const QString& text = {});
    QPushButton* button(const char* key, const QString& text, std::function<void()> onClick);
    ui::TextField* secret(const char* labelKey, QString* value, bool confirm = false, bool strong = false);
    QWidget* fingerprint(const std::string& publicKey, const char* name);
    QCheckBox* checkbox(const char* key, bool* value);
    void primary(const char* key, std::function<void()> action, bool enabled = true);

    std::shared_ptr<DhController> controller_;
    std::string peerId_;
    bool legacyConversation_;

    // The state of the flow.
    QString password_, confirmation_, backupText_, accountPassword_;
    Step step_ = Step::Home;
    // The start went straight to unlock, and the user has not left it since.
    bool openedToUnlock_ = false;
    bool busy_ = false;
    bool compared_ = false;
    bool lossAccepted_ = false;
    std::optional<QString> message_;
    std::optional<std::string> peerKey_;
    std::optional<std::string> historyKey_;

    // The body of the current step.
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    KeyForm* form_ = nullptr;
    std::vector<QPointer<QWidget>> controls_;
    std::function<void()> primaryAction_;
    bool primaryEnabled_ = true;
};

namespace dh_dialog {

// Shows the key dialog over the window of `context` (a dialog box from 700 by 600 up, a full page below);
// completes when it closes.
QCoro::Task<void> showDhDialog(QWidget* context, std::shared_ptr<DhController> controller, std::string peerId,
                               bool legacyConversation, std::string initialAction = "keys");

}  // namespace dh_dialog
}  // namespace tavik
