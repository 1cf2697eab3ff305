#pragma once

// The open conversation, top to bottom: the connection banner while the last poll failed, the draft error,
// the header (only without an edition presentation), the timeline filling the free height (texts on their way
// to the outbox are bubbles in it), the write bar of a community the user may not write in, the reply bar,
// and the composer row. update() shows and fills these in place; the timeline and the composer are
// handed in by their owners.
//
// Object names: "conversationColumn", "conversation.banner", "conversation.bannerText", "conversation.retry",
// "conversation.draftError", "conversation.timeline" (the empty area before a timeline is set),
// "conversation.writeBar", "conversation.readOnly", "conversation.join", "conversation.reply",
// "conversation.replyAuthor", "conversation.replyText", "conversation.replyClose"; the header is
// conversation_header.h's.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "tavik_messenger/directory/chat_entry.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavik {

namespace ui {
class ClampedLabel;
class ElidedLabel;
}

class ConversationHeader;

struct ConversationView {
    bool refreshFailed = false, refreshing = false;
    // The text key of a failure's known cause (a block, a changed key); empty for the connection text.
    std::string failureKey;
    std::optional<QString> draftError;
    bool showHeader = false;  // only without a presentation
    ChatEntry entry;
    std::string peerText;
    QString contactName;
    bool isContact = false;
    bool dhEnabled = false, dhUnlocked = false, dhRequired = false;  // protection line inputs
    std::optional<std::pair<QString, QString>> replyQuote;  // author, text
    bool sending = false;
};

struct ConversationCallbacks {
    std::function<void()> retry, addContact, communityInfo, joinCommunity, dropQuote;
};

class ConversationColumn : public QWidget {
    Q_OBJECT
public:
    explicit ConversationColumn(QWidget* parent = nullptr);

    void update(const ConversationView& view, const ConversationCallbacks& callbacks);
    // Takes ownership; replaces the area (or the timeline) shown before.
    void setTimeline(QWidget* timeline);
    // Takes ownership; shown at the foot while the entry may be written. Replaces the composer set before.
    void setComposer(QWidget* composer);

private:
    void retranslate();
    void showComposer();

    ConversationCallbacks callbacks_;
    bool refreshing_ = false;
    std::string failureKey_;
    bool canWrite_ = true;
    // The key of the join button: "s107" for a channel, "s108" for a group.
    const char* joinKey_ = "s108";

    QVBoxLayout* column_;
    QWidget* banner_;
    QLabel* bannerText_;
    QPushButton* retry_;
    QLabel* draftError_;
    ConversationHeader* header_;
    QWidget* timeline_;
    QWidget* writeBar_;
    QLabel* readOnly_;
    QPushButton* join_;
    QWidget* reply_;
    ui::ElidedLabel* replyAuthor_;
    ui::ClampedLabel* replyText_;
    QToolButton* replyClose_;
    QWidget* composer_ = nullptr;
};

}  // namespace tavik
