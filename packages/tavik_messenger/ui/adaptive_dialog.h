#pragma once

// The QDialog that showAdaptive and showModalDialog use: a ModalSurface with the title and the content, and
// Esc and the window's close button routed through the surface's dismissal rule. Every dialog is
// spacing::kDialogWidth wide (less on a narrow window) with the content spanning its column between equal
// margins: contents never fix their own width, so they sit centred as a dialog and fill a page alike.

#include <QDialog>

#include "tavik_messenger/ui/modal_surface.h"

namespace tavik::ui {

class AdaptiveDialog : public QDialog {
    Q_OBJECT
public:
    AdaptiveDialog(QWidget* window, QWidget* content, const QString& title, Dismiss dismiss);

    ModalSurface* surface() const { return surface_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ModalSurface* surface_;
};

}  // namespace tavik::ui
