#pragma once

// The yes/no question: a modal dialog with a title, a text and two buttons. True only when the confirm
// button was pressed; the cancel button, Esc and closing the dialog answer false.
//
//     auto asking = confirm(this, {.title = tr("s199"), .text = tr("s200", {name}), .confirmText =
//     tr("s197"),
//                                  .cancelText = tr("s066"), .destructive = true});
//     if (!co_await std::move(asking)) co_return;
//
// Buttons: "confirmAccept" and "confirmCancel".

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>

namespace tavik::ui {

struct ConfirmOptions {
    QString title;
    QString text;
    QString confirmText;
    QString cancelText;
    // The confirm button in the error colour (deleting, leaving, blocking).
    bool destructive = false;
};

class ConfirmContent : public QWidget {
    Q_OBJECT
public:
    explicit ConfirmContent(const ConfirmOptions& options, QWidget* parent = nullptr);
};

QCoro::Task<bool> confirm(QWidget* context, ConfirmOptions options);

}  // namespace tavik::ui
