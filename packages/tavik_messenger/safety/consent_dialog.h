#pragma once

// The safety consent dialog: the explanation, the legal page, "I am an adult" and "I agree", then continue
// (only with both boxes set) or cancel. Outside registration continuing records the consent at the server
// before the dialog closes; a failure shows "safety_failed" and the boxes keep their state. Nothing closes
// it while that runs; Esc or closing the window before counts as declining.
//
// Object names: "consentHelp", "consentLegal", "consentAdult", "consentAgree" (their texts
// "consentAdultText", "consentAgreeText"), "consentError",
// "consentCancel", "consentContinue".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/safety/safety_consent.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace tavik::safety_ui {

class ConsentDialogContent : public QWidget {
    Q_OBJECT
public:
    explicit ConsentDialogContent(ConsentPrompt prompt, QWidget* parent = nullptr);

private:
    static QCoro::Task<void> accept(QPointer<ConsentDialogContent> dialog);
    void refresh();

    ConsentPrompt prompt_;
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    QLabel* help_;
    QPushButton* legal_;
    QCheckBox* adult_;
    QLabel* adultText_;
    QCheckBox* agreed_;
    QLabel* agreedText_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* continue_;
};

// Shows the dialog over the window of `context`; true only when the user accepted.
QCoro::Task<bool> showConsentDialog(QWidget* context, ConsentPrompt prompt);
// The dialog callback of the sign-in flow, shown over `context`'s window; false once `context` is gone.
ConsentDialog consentDialog(QWidget* context);
// ensureSafetyConsent with this dialog, the screen `context` deciding whether it is still shown.
QCoro::Task<bool> ensureSafetyConsent(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                      ConsentOptions options = {});

}  // namespace tavik::safety_ui
