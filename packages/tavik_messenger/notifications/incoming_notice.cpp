#include "tavik_messenger/notifications/incoming_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 560;

}  // namespace

IncomingNotice::IncomingNotice(QWidget* window, std::function<void()> onOpen, const QString& text)
    : QFrame(window), onOpen_(std::move(onOpen)) {
    setObjectName("incomingNotice");
    // The kit's snack surface: inverted colours from the theme's style sheet, which a palette set here
    // would not survive (the sheet paints labels and buttons in its own colours).
    ui::setSurface(this, "snack");

    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("incomingNotice.text"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setText(text);

    dismiss_ = new QPushButton(l10n::tr("s066"), this);
    open_ = new QPushButton(l10n::tr("s057"), this);
    dismiss_->setObjectName(QStringLiteral("incomingNotice.dismiss"));
    open_->setObjectName(QStringLiteral("incomingNotice.open"));
    for (QPushButton* button : {dismiss_, open_}) {
        button->setFlat(true);
        button->setProperty("variant", QStringLiteral("snack"));
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(dismiss_);
    buttons->addWidget(open_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addLayout(buttons);

    connect(dismiss_, &QPushButton::clicked, this, [this] { close(); });
    connect(open_, &QPushButton::clicked, this, [this] {
        // Taken out first: the callback may open a conversation that shows another notice.
        auto onOpen = std::move(onOpen_);
        close();
        if (onOpen) onOpen();
    });
    QTimer::singleShot(kDisplayMs, this, [this] { close(); });

    window->installEventFilter(this);
    place();
    show();
    raise();
}

bool IncomingNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QFrame::eventFilter(watched, event);
}

void IncomingNotice::place() {
    QWidget* window = parentWidget();
    const int width = std::min(kMaxWidth, std::max(0, window->width() - 2 * kMargin));
    setFixedWidth(width);
    adjustSize();
    move((window->width() - width) / 2, std::max(0, window->height() - height() - kMargin));
}

void IncomingNotice::close() {
    if (isHidden()) return;
    hide();
    deleteLater();
}

namespace incoming_notice {

IncomingNotice* showIncomingNotice(QWidget* context, std::function<void()> onOpen, const QString& text) {
    QWidget* window = context->window();
    // One notice at a time, as with snack bars: the current one gives way.
    for (IncomingNotice* current : window->findChildren<IncomingNotice*>(Qt::FindDirectChildrenOnly)) {
        current->hide();
        current->deleteLater();
    }
    return new IncomingNotice(window, std::move(onOpen), text);
}

}  // namespace incoming_notice

}  // namespace tavik
