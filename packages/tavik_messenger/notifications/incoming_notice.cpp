/*
 * Shows a short-lived notice with an open button inside the window it belongs to. The constructor
 * builds the row, starts the display timer, watches the window and places itself; an event filter
 * then places it again when the window or a widget it must stay clear of changes. The button and
 * the timer both end in close, which hides at once and leaves deletion to the event loop.
 */
#include "tavik_messenger/notifications/incoming_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/snack_bar.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

IncomingNotice::IncomingNotice(QWidget* window, std::function<void()> onOpen, const QString& text)
    : QFrame(window), onOpen_(std::move(onOpen)) {
    setObjectName("incomingNotice");
    label_ = ui::plainLabel(text, ui::TextStyle::BodyMedium, this);
    label_->setObjectName(QStringLiteral("incomingNotice.text"));
    open_ = new QPushButton(l10n::tr("s057"), this);
    open_->setObjectName(QStringLiteral("incomingNotice.open"));
    open_->setFlat(true);
    // The kit's snack: inverted colours from the theme's style sheet and the one-line row of the snack bar.
    ui::makeSnackRow(this, label_, open_);

    connect(open_, &QPushButton::clicked, this, [this] {
        // Taken out first: the callback may open a conversation that shows another notice.
        auto onOpen = std::move(onOpen_);
        close();
        if (onOpen) onOpen();
    });
    // The notice is the timer's context object, so the call is dropped if the notice is deleted
    // before the time is up.
    QTimer::singleShot(kDisplayMs, this, [this] { close(); });

    window->installEventFilter(this);
    place();
    show();
    raise();
}

bool IncomingNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    if (watched != parentWidget() && ui::keepsClearOfSnackBars(watched)) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)
            place();
    }
    return QFrame::eventFilter(watched, event);
}

// Runs again on each relevant event and searches the window's children anew, so widgets added
// since the last placement are watched from then on. Installing the same filter twice on one
// object does not make it run twice.
void IncomingNotice::place() {
    QWidget* window = parentWidget();
    const int width = ui::snackWidth(window);
    const int height =
        layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry(ui::snackGeometry(window, height));
    for (QWidget* clear : window->findChildren<QWidget*>()) {
        if (ui::keepsClearOfSnackBars(clear)) clear->installEventFilter(this);
    }
}

void IncomingNotice::close() {
    // Button and timer can both get here, and the second call does nothing. isHidden reports an
    // explicit hide, so a notice whose window is itself not visible still closes.
    if (isHidden()) return;
    hide();
    deleteLater();
}

namespace incoming_notice {

IncomingNotice* showIncomingNotice(QWidget* context, std::function<void()> onOpen, const QString& text) {
    QWidget* window = context->window();
    // One notice at a time, as with snack bars: the current one gives way.
    for (IncomingNotice* current : window->findChildren<IncomingNotice*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so without hiding first the old notice would still be
        // on screen beside the new one.
        current->hide();
        current->deleteLater();
    }
    return new IncomingNotice(window, std::move(onOpen), text);
}

}  // namespace incoming_notice

}  // namespace tavik
