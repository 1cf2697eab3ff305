#pragma once

// One entry of the message timeline: a stored message or an outbox entry of the open conversation, placed and
// coloured by direction, with its sender line, the body its kind asks for (removed, voice, file, decoded
// text: location, server-processed text or a post), the reply button, the safety menu and the status.
//
// The bubble holds no state of its own: everything comes from its parameters. Its body waits for
// DhController::decode; when the answer arrives the size hint changes and updateGeometry() tells the
// timeline to lay it out again.

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QFuture>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/l10n/localized_text.h"
#include "tavik_messenger/timeline/pending_status.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tavik {

class DhController;

struct BubbleParams {
    boost::json::object message;  // the MessageRecord, or the OutboxEntry of a pending entry
    bool pending = false;
    bool outgoing = false;
    std::shared_ptr<DhController> dh;
    std::optional<QString> senderLabel;
    std::optional<std::string> shareLink;
    bool autoImages = false;
    bool channel = false;
    std::optional<QDateTime> sentAt;  // when the send of a pending entry began
    PendingView pendingView;          // how a pending entry fares
    // The text of a message not sealed yet (a text on its way to the outbox): shown as it is, without the key
    // layer, which would judge an unsealed text in an encrypted chat.
    std::optional<QString> plainText;
    std::function<void()> onReply;
    std::function<void()> onReport;
    std::function<void()> onBlock;
    std::function<void(std::int64_t)> onJump;
    std::function<void(std::string)> onAction;
    std::function<void(std::string)> onKeys;
};

class MessageBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 360;

    enum class BodyKind { Removed, Refused, Voice, File, Waiting, Failed, Location, Processed, Post };

    explicit MessageBubble(BubbleParams params, QWidget* parent = nullptr);

    const BubbleParams& params() const { return params_; }
    // The key layer's answer for the message: its display text, or a failure (DhError for the key layer's).
    QFuture<l10n::LocalizedText> decode() const;
    BodyKind bodyKind() const { return bodyKind_; }
    QWidget* body() const { return body_; }
    QWidget* card() const { return card_; }
    // The sender line as shown, empty when there is none.
    QString senderLine() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Kept as the key layer gave it: a rebuild after a change of language reads it in the new one.
    struct Answer {
        std::optional<l10n::LocalizedText> text;
        l10n::LocalizedText failure = l10n::LocalizedText::ofKey("s114");
        std::string action;
    };

    void build();
    void clearCard();
    QWidget* makeBody();
    QWidget* decodedBody(const Answer& answer);
    QWidget* textBody(const QString& text);
    QWidget* textRenderer(const QString& text, const std::optional<QString>& contentType, bool processed);
    QWidget* locationBody(const QString& text);
    QWidget* failureBody(const Answer& answer);
    QWidget* fallbackRow(const char* icon, const char* key);
    void addFooter();
    bool showsProcessedView() const;
    void answered(Answer answer);
    static Answer answerOf(const QFuture<l10n::LocalizedText>& finished);
    static QCoro::Task<void> awaitDecode(QPointer<MessageBubble> bubble, QFuture<l10n::LocalizedText> future,
                                         int generation);

    BubbleParams params_;
    QWidget* card_;
    QVBoxLayout* cardLayout_;
    QWidget* body_ = nullptr;
    QWidget* footer_ = nullptr;
    BodyKind bodyKind_ = BodyKind::Waiting;
    std::optional<Answer> lastAnswer_;
    int generation_ = 0;
};

}  // namespace tavik
