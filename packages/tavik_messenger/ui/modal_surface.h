#pragma once

// The frame of everything that closes with a result: adaptive dialogs (as dialog or as page), bottom sheets
// and confirmations. Content inside calls closeSurface(this, result) or setSurfaceBusy(this, busy) without
// knowing how it is shown.
//
// Dismissal (Esc, the close button, system back, a click on a sheet's backdrop) closes with an empty result;
// in the NotWhileBusy mode it does nothing while the content is busy. whenClosed() completes exactly once:
// on close, or with an empty result when the surface goes without being closed (its window went away).

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <memory>

class QAbstractButton;

#include "tavik_messenger/ui/back_interceptor.h"
#include "tavik_messenger/ui/one_shot.h"
#include "tavik_messenger/ui/page_result.h"

namespace tavik::ui {

enum class Dismiss {
    Always,        // Esc, close and a tap outside dismiss at any time
    NotWhileBusy,  // "not closed by a tap outside": no tap-outside dismissal; Esc and close wait for idle
};

class ModalSurface : public QWidget, public BackInterceptor {
    Q_OBJECT
public:
    explicit ModalSurface(Dismiss mode, QWidget* parent = nullptr);
    ~ModalSurface() override;

    Dismiss dismissMode() const { return mode_; }
    bool busy() const { return busy_; }
    void setBusy(bool busy);
    bool isClosed() const { return closed_; }
    // The result it closed with (empty until then, and after a dismissal).
    const PageResult& result() const { return result_; }

    // Closes with `result`; later calls do nothing.
    void finish(PageResult result);
    // A dismissal request: closes with an empty result unless the mode refuses it now. True when it closed.
    bool requestDismiss();
    // Whether a click outside the content may dismiss.
    bool dismissibleByTapOutside() const { return mode_ == Dismiss::Always; }

    bool allowBack() override;

    // What Enter presses now: the focused push or tool button inside, else the form's main action
    // (setMainAction) when one is shown here; null when there is none.
    QAbstractButton* enterTarget() const;

    // The surface that holds `inside`, or null.
    static ModalSurface* of(QWidget* inside);

    // Completes with the result once the surface has closed, on the next turn of the event loop.
    static QCoro::Task<PageResult> whenClosed(ModalSurface* surface);

protected:
    // Enter presses enterTarget(); without one the key goes on to the dialog.
    void keyPressEvent(QKeyEvent* event) override;

signals:
    // Closed: the host (dialog, navigator, overlay) takes the surface down.
    void finished();
    void busyChanged(bool busy);

private:
    Dismiss mode_;
    bool busy_ = false;
    bool closed_ = false;
    PageResult result_;
    std::shared_ptr<OneShot> shot_ = OneShot::make();
};

// Closes the surface holding `inside` with `result`; false when `inside` sits in none.
bool closeSurface(QWidget* inside, PageResult result = {});
// Marks the surface holding `inside` busy or idle.
void setSurfaceBusy(QWidget* inside, bool busy);

}  // namespace tavik::ui
