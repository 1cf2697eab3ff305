/*
 * Opens the legal page from a screen and falls back to a dialog when the launcher reports failure.
 * The widget overload of legalLinks() waits for the launcher overload, and only a false answer
 * with the screen still alive leads on to addressContent().
 */
#include "tavik_messenger/safety/legal_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/legal_links.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::safety_ui {
namespace {

QWidget* addressContent() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kXl);
    QLabel* address =
        ui::plainLabel(QString::fromStdString(legalPageAddress()), ui::TextStyle::BodyLarge, content);
    address->setObjectName(QStringLiteral("legalAddress"));
    // Selection by keyboard as well as mouse lets the user copy the address without a pointing
    // device.
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(address);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* close = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("safety_close"), content);
    close->setObjectName(QStringLiteral("legalClose"));
    // `content` is also the connection's context object, so the connection ends with it and the
    // lambda cannot run on a deleted widget.
    QObject::connect(close, &QPushButton::clicked, content, [content] { ui::closeSurface(content); });
    row->addWidget(close);
    layout->addLayout(row);
    return content;
}

}  // namespace

QCoro::Task<void> legalLinks(QWidget* context) {
    QPointer<QWidget> alive(context);
    // The argument type selects the launcher overload. A null launcher comes back as false and so
    // leads to the dialog too.
    auto opening = legalLinks(platformServices().get<platform::UrlLauncher>(platform::keys::kUrlLauncher));
    const bool opened = co_await std::move(opening);
    if (opened || !alive) co_return;
    auto showing = ui::showModalDialog(alive, addressContent(), {.title = l10n::tr("safety_legal")});
    co_await std::move(showing);
}

}  // namespace tavik::safety_ui
