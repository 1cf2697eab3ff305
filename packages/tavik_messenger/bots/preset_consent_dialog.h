#pragma once

// The question before the edition's preset bot is installed: what the bot is, its address, the permissions
// it asks for and the legal page; then cancel or continue. Esc or closing the window counts as cancel, and
// so declines the bot for the account; only a screen that goes away leaves the question unanswered.
//
// Object names: "presetConsentDialog", "presetConsentHelp", "presetConsentUrl", "presetConsentPermissions"
// (holding one label per permission), "presetConsentLegal", "presetConsentCancel", "presetConsentContinue".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <vector>

#include "tavik_messenger/presentation/preset_bot.h"

class QLabel;
class QPushButton;

namespace tavik {

class PresetConsentDialogContent : public QWidget {
    Q_OBJECT
public:
    explicit PresetConsentDialogContent(PresetBot bot, QWidget* parent = nullptr);

private:
    void refresh();

    PresetBot bot_;
    QLabel* help_;
    QLabel* url_;
    std::vector<QLabel*> permissions_;
    QPushButton* legal_;
    QPushButton* cancel_;
    QPushButton* continue_;
};

namespace preset_consent {

// Shows the dialog over the window of `context`; true only when the user chose continue. The dialog closes
// unanswered (false) when `context` goes away while it is shown.
QCoro::Task<bool> showDialog(QWidget* context, PresetBot bot);

// The chat screen's consent question for `bot`: the dialog over `screen`. Fails with a StateError instead of
// answering when `screen` is gone before the question or before the answer, so that no decision is stored
// for an account whose user was never asked.
preset_bot::Ask question(QWidget* screen, PresetBot bot);

}  // namespace preset_consent

}  // namespace tavik
