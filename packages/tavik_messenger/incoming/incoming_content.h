#pragma once

// A received plain text as the message bubble shows it: the server's processed version when there is a
// usable one (marked, with a switch back to the original), else the original alone.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/incoming/incoming_processing.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavik {

class IncomingContent : public QWidget {
    Q_OBJECT
public:
    // Renders a text: (text, its content type or none for the original, whether it is the processed
    // version). The widget it returns is owned by the IncomingContent.
    using Builder = std::function<QWidget*(const QString& text, const std::optional<QString>& contentType,
                                           bool processed)>;

    struct ProcessedText {
        QString text;
        QString contentType;
    };

    // Watches `messageId` on `processing` until destroyed or given another message.
    IncomingContent(IncomingProcessing& processing, std::string messageId, QString originalText,
                    Builder builder, QWidget* parent = nullptr);
    ~IncomingContent() override;

    // The view reused for another message: another id or poller is unwatched/watched anew and the choice
    // of the original is forgotten; the same pair only takes the new original text.
    void setMessage(IncomingProcessing& processing, std::string messageId, QString originalText);

    const std::string& messageId() const { return messageId_; }
    bool showOriginal() const { return showOriginal_; }

    // The processed text of a result, or none when the result is absent, unfinished, carries transforms,
    // has another content type or a body that is not base64 of UTF-8.
    static std::optional<ProcessedText> processedText(const std::optional<boost::json::object>& result);

private:
    void watchCurrent();
    void unwatchCurrent();
    void toggle();
    void render();

    QPointer<IncomingProcessing> processing_;
    std::string messageId_;
    QString originalText_;
    Builder builder_;
    std::shared_ptr<IncomingResult> result_;
    QMetaObject::Connection resultConnection_;
    bool showOriginal_ = false;

    QVBoxLayout* layout_;
    QLabel* mark_;
    QPointer<QWidget> body_;
    QPushButton* toggle_;
};

}  // namespace tavik
