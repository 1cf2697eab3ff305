/*
 * Asks a question in a modal dialog and turns the way it closes into a bool. The coroutine puts
 * the content widget into the dialog and suspends; either button closes the surface around the
 * content with its own answer, which resumes the coroutine.
 */
#include "tavik_messenger/ui/confirm_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::ui {

ConfirmContent::ConfirmContent(const ConfirmOptions& options, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("confirm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing::kXl);
    QLabel* text = plainLabel(options.text, TextStyle::BodyMedium, this, "muted");
    text->setObjectName(QStringLiteral("confirmText"));
    layout->addWidget(text);
    QPushButton* cancel = makeButton(ButtonVariant::Text, options.cancelText, this);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    // The flag changes only the button's look; both variants answer true.
    QPushButton* accept = makeButton(options.destructive ? ButtonVariant::Destructive : ButtonVariant::Filled,
                                     options.confirmText, this);
    accept->setObjectName(QStringLiteral("confirmAccept"));
    layout->addLayout(dialogActions(cancel, accept));
    connect(cancel, &QPushButton::clicked, this, [this] { closeSurface(this, false); });
    connect(accept, &QPushButton::clicked, this, [this] { closeSurface(this, true); });
}

// Options are taken by value so that they live in the coroutine frame, whatever the caller's
// temporaries do.
QCoro::Task<bool> confirm(QWidget* context, ConfirmOptions options) {
    auto* content = new ConfirmContent(options);
    auto asking = showModalDialog(context, content, {.title = options.title, .dismiss = Dismiss::Always});
    const PageResult answer = co_await std::move(asking);
    // An answer that holds no bool counts as a no.
    co_return resultAs<bool>(answer).value_or(false);
}

}  // namespace tavik::ui
