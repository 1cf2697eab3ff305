#pragma once

// The question before a file is sent: a preview for images, the name and the size, "Cancel" and "Send".
// Buttons: "attachConfirm.cancel" and "attachConfirm.send".

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>

#include "message_pipeline/core/bytes.h"

namespace tavik {

class AttachConfirmContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    AttachConfirmContent(ByteView bytes, const QString& name, QWidget* parent = nullptr);
};

// True only for "Send"; a click outside, Esc or "Cancel" answer false.
QCoro::Task<bool> confirmAttachment(QWidget* context, QString title, Bytes bytes, QString name);

}  // namespace tavik
