#include "tavik_messenger/ui/adaptive_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

AdaptiveDialog::AdaptiveDialog(QWidget* window, QWidget* content, const QString& title, Dismiss dismiss)
    : QDialog(window), surface_(new ModalSurface(dismiss, this)) {
    setObjectName(QStringLiteral("adaptiveDialog"));
    surface_->setObjectName(QStringLiteral("adaptiveSurface"));
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface_);
    auto* layout = new QVBoxLayout(surface_);
    layout->setContentsMargins(spacing::kXl, spacing::kXl, spacing::kXl, spacing::kXl);
    layout->setSpacing(spacing::kL);
    if (!title.isEmpty()) {
        QLabel* heading = plainLabel(title, TextStyle::HeadlineSmall, surface_);
        heading->setObjectName(QStringLiteral("adaptiveTitle"));
        layout->addWidget(heading);
    }
    layout->addWidget(content, 1);
    if (window != nullptr) {
        // Every dialog is kDialogWidth wide (less on a narrow window) with its content spanning the column
        // between equal margins; a content that cannot be narrower widens the dialog instead.
        const int width = std::min(spacing::kDialogWidth, window->width() - 2 * spacing::kXl);
        const int needed = std::max(content->minimumWidth(), content->minimumSizeHint().width()) + 2 * spacing::kXl;
        setMinimumWidth(width);
        setMaximumWidth(std::max(width, needed));
    }
    connect(surface_, &ModalSurface::finished, this, [this] {
        done(QDialog::Accepted);
        deleteLater();
    });
}

void AdaptiveDialog::reject() {
    // Esc and the close button: a dismissal, unless the surface refuses it now.
    surface_->requestDismiss();
}

void AdaptiveDialog::closeEvent(QCloseEvent* event) {
    if (!surface_->isClosed() && !surface_->requestDismiss()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace tavik::ui
