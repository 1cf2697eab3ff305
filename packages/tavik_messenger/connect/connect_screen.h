#pragma once

// The sign-in screen: the restoring view while a saved session is tried, else the form with its three modes
// (sign in, register, token). It is a view over a SignInFlow, which holds the state and talks to the server;
// refresh() brings the widgets in line with the flow after every change. A successful sign-in hands the
// signed-in objects over through signedIn(); with no one to take them, the screen closes them itself.
//
// Object names: "restoringView" ("restoreRetry", "restoreForm", "restoreProgress"), "formView" ("mode",
// "serverField", "tokenField", "loginKind", "accountField", "passwordField", "confirmationField",
// "forgotButton", "resendButton", "remember", "rememberNote", "connectButton"), "message" (in either
// view).

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/connect/connect_screen_deps.h"
#include "tavik_messenger/signin/sign_in_flow.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tavik {

class LanguageSetting;

namespace ui {
class BusyButton;
class PasswordField;
class SegmentedSelector;
class TextField;
}  // namespace ui

class ConnectScreen : public QWidget {
    Q_OBJECT
public:
    // The sign-in uses the stores of `deps`. `notice` is an interface key shown from the start.
    ConnectScreen(bool restore, std::optional<std::string> notice, ConnectScreenDeps deps,
                  QWidget* parent = nullptr);
    ~ConnectScreen() override;

    const SignInFlow& flow() const { return *flow_; }

signals:
    // The sign-in succeeded: the receiver owns `account` from now on (the application shell shows its chat
    // screen).
    void signedIn(const SignedInAccount& account);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildRestoringView();
    QWidget* buildForm();
    void refresh();
    // Scrolls the form so that the whole message under it shows.
    void revealMessage();
    void chooseMode(const QString& value);
    void chooseLoginKind(const QString& value);
    void submit();
    void retry();
    void startRequestLink(const char* purpose);

    // Runs one of the flow's operations and hands a signed-in account over.
    static QCoro::Task<void> run(QPointer<ConnectScreen> screen,
                                 QCoro::Task<std::optional<SignedInAccount>> operation);
    static QCoro::Task<void> requestLink(QPointer<ConnectScreen> screen, std::string purpose);
    void handOver(SignedInAccount account);

    ConnectScreenDeps deps_;
    std::shared_ptr<SignInFlow> flow_;

    QStackedWidget* views_;
    // Restoring view.
    QWidget* restoringView_;
    QLabel* restoringText_;
    QProgressBar* restoreProgress_;
    QLabel* restoreMessage_;
    QPushButton* restoreRetry_;
    QPushButton* restoreForm_;
    // Form view.
    QWidget* formView_;
    QLabel* title_;
    LanguageSetting* language_;
    ui::SegmentedSelector* mode_;
    ui::TextField* server_;
    ui::PasswordField* token_;
    ui::SegmentedSelector* loginKind_;
    ui::TextField* account_;
    ui::PasswordField* password_;
    ui::PasswordField* confirmation_;
    QLabel* smallPrint_;
    QPushButton* forgot_;
    QPushButton* resend_;
    QCheckBox* remember_;
    QLabel* rememberNote_;
    ui::BusyButton* connect_;
    QLabel* message_;
    QString revealedMessage_;
};

}  // namespace tavik
