/*
 * Asks the export question in a modal dialog and turns the outcome into a bool. confirmFileExport
 * first checks whether the content needs the question, then awaits askExportWarning, which shows
 * an ExportWarningContent and waits for the surface to close. The two buttons report their answer
 * through closeSurface, and an outcome that carries no bool counts as a refusal.
 */
#include "tavik_messenger/media/export_warning_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/export_warning.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

ExportWarningContent::ExportWarningContent(bool external, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("exportWarning"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kXl);
    QLabel* text =
        ui::plainLabel(l10n::tr(external ? "file_export_warning_open" : "file_export_warning_save"),
                       ui::TextStyle::BodyMedium, this, "muted");
    text->setObjectName(QStringLiteral("exportWarning.text"));
    layout->addWidget(text);
    QPushButton* cancel = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s066"), this);
    cancel->setObjectName(QStringLiteral("exportWarning.cancel"));
    QPushButton* accept = ui::makeButton(
        ui::ButtonVariant::Filled, l10n::tr(external ? "file_open_decrypted" : "file_save_decrypted"), this);
    accept->setObjectName(QStringLiteral("exportWarning.accept"));
    // Enter must not confirm by accident: the safe answer is the default one.
    accept->setAutoDefault(false);
    cancel->setDefault(true);
    layout->addLayout(ui::dialogActions(cancel, accept));
    connect(cancel, &QPushButton::clicked, this, [this] { ui::closeSurface(this, false); });
    connect(accept, &QPushButton::clicked, this, [this] { ui::closeSurface(this, true); });
    cancel_ = cancel;
}

// The zero timer fires once control is back in the event loop; with cancel_ as its context it is
// dropped if the button is destroyed first.
void ExportWarningContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the dialog has placed its own focus.
    QTimer::singleShot(0, cancel_, [cancel = cancel_] { cancel->setFocus(Qt::OtherFocusReason); });
}

QCoro::Task<bool> askExportWarning(QWidget* context, bool external) {
    auto* content = new ExportWarningContent(external);
    auto asking = ui::showModalDialog(
        context, content, {.title = l10n::tr("file_export_warning_title"), .dismiss = ui::Dismiss::Always});
    const ui::PageResult answer = co_await std::move(asking);
    co_return ui::resultAs<bool>(answer).value_or(false);
}

QCoro::Task<bool> confirmFileExport(QWidget* context, bool warn, bool external,
                                    std::optional<std::string> mode) {
    // `warn` goes in as the transformed flag: false with mode "dh" still asks, while false with no
    // mode returns true at once.
    if (!needsExportWarning(mode, warn)) co_return true;
    // The await belongs inside the try, because a failure in the dialog's coroutine is rethrown
    // there.
    try {
        auto asking = askExportWarning(context, external);
        co_return co_await std::move(asking);
    } catch (const std::exception&) {
        // A dialog that could not be shown is no consent.
        co_return false;
    }
}

}  // namespace tavik
