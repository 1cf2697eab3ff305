/*
 * Builds the confirmation content, a scrolling column above a fixed row of buttons, and shows it
 * in a modal dialog. Each button closes the surface with a bool, which confirmAttachment awaits
 * and returns.
 */
#include "tavik_messenger/chat/attach_confirm_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "tavik_messenger/attachments/attachment_image.h"
#include "tavik_messenger/attachments/file_size.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/adaptive.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik {

AttachConfirmContent::AttachConfirmContent(ByteView bytes, const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("attachConfirm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kXl);

    // The preview, name and size scroll, while the buttons sit outside this area and stay in reach
    // however tall the image is.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ui::spacing::kS);
    // Bytes that cannot be previewed add no image row; the name and size then stand alone.
    if (previewableImage(bytes)) column->addWidget(new AttachmentImage(bytes, name, body));
    auto* nameLabel = ui::plainLabel(name, ui::TextStyle::BodyLarge, body);
    nameLabel->setObjectName(QStringLiteral("attachConfirm.name"));
    nameLabel->setWordWrap(true);
    column->addWidget(nameLabel);
    auto* size = ui::plainLabel(fileSize(static_cast<std::int64_t>(bytes.size())), ui::TextStyle::BodyMedium, body,
                                "muted");
    size->setObjectName(QStringLiteral("attachConfirm.size"));
    column->addWidget(size);
    // The stretch takes up spare height, so the rows stay together at the top.
    column->addStretch(1);
    scroll->setWidget(body);
    scroll->setFixedWidth(kWidth);
    // The minimum follows the content up to 360: a body of 80 gets 80, one of 900 gets 360 and
    // scrolls. It is measured here because the rows must be in place first.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), 360));
    layout->addWidget(scroll);

    QPushButton* cancel = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s066"), this);
    cancel->setObjectName(QStringLiteral("attachConfirm.cancel"));
    QPushButton* send = ui::makeButton(ui::ButtonVariant::Filled, l10n::tr("s112"), this);
    send->setObjectName(QStringLiteral("attachConfirm.send"));
    layout->addLayout(ui::dialogActions(cancel, send));
    connect(cancel, &QPushButton::clicked, this, [this] { ui::closeSurface(this, false); });
    connect(send, &QPushButton::clicked, this, [this] { ui::closeSurface(this, true); });
}

// The bytes come by value and stay in this frame until the answer, so the view given to the
// content remains valid while the dialog is open.
QCoro::Task<bool> confirmAttachment(QWidget* context, QString title, Bytes bytes, QString name) {
    auto* content = new AttachConfirmContent(bytes, name);
    auto asking = ui::showModalDialog(context, content, {.title = title, .dismiss = ui::Dismiss::Always});
    const ui::PageResult answer = co_await std::move(asking);
    // A dialog closed without a bool result counts as a refusal.
    co_return ui::resultAs<bool>(answer).value_or(false);
}

}  // namespace tavik
