#pragma once

// The preview of a prepared outgoing text: the original beside the server's processed version (or the
// line that there is none), and the user's choice of what happens with the send.
//
// Object names: "outgoingPreview", "outgoingFailed", "outgoingOriginalLabel", "outgoingOriginal",
// "outgoingResultLabel", "outgoingResult", "outgoingEdit", "outgoingSendOriginal", "outgoingRetry",
// "outgoingReport", "outgoingSendResult".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"

class QLabel;
class QPushButton;
class QScrollArea;

#include "tavik_messenger/outgoing/outgoing_processing.h"

namespace tavik {

class OutgoingPreviewDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    // The texts' column grows with them up to kMaxTextHeight and scrolls beyond.
    static constexpr int kMinTextHeight = 160;
    static constexpr int kMaxTextHeight = 420;

    // `processed`: the processed text, none when the server offered none. The report action needs both
    // a processed text and a `processingId`.
    OutgoingPreviewDialog(std::shared_ptr<MessageTransport> transport, QString original,
                          std::optional<QString> processed, std::optional<std::string> processingId,
                          QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> report(QPointer<OutgoingPreviewDialog> dialog);
    void choose(PreviewChoice choice);
    void retranslate();

    std::shared_ptr<MessageTransport> transport_;
    bool hasResult_;
    std::optional<std::string> processingId_;
    bool reporting_ = false;
    QScrollArea* scroll_ = nullptr;
    QLabel* failed_;
    QLabel* originalLabel_;
    QLabel* resultLabel_ = nullptr;
    QPushButton* edit_;
    QPushButton* sendOriginal_;
    QPushButton* retry_ = nullptr;
    QPushButton* report_ = nullptr;
    QPushButton* sendResult_ = nullptr;
};

// Shows the preview as a modal dialog over the window of `context`; a dismissal (Esc, the close button)
// answers Edit.
QCoro::Task<PreviewChoice> previewOutgoing(QWidget* context, std::shared_ptr<MessageTransport> transport,
                                           QString original, std::optional<QString> processed,
                                           std::optional<std::string> processingId);

}  // namespace tavik
