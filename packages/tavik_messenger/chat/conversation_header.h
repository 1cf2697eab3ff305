#pragma once

// The head of an open conversation when no edition presentation is in scope. A community shows its title and
// a line that opens the community's details; any other conversation shows the read-only recipient field with
// an add-contact button, the chat title, the contact's name when the peer is a contact, and one line saying
// how the conversation is protected.
//
// Object names: "conversationHeader", "conversationHeader.community", "conversationHeader.communityTitle",
// "conversationHeader.communityInfo", "conversationHeader.peer" (its line edit "conversationHeader.peer.input"),
// "conversationHeader.addContact", "conversationHeader.title", "conversationHeader.contactName",
// "conversationHeader.protection".

#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;

namespace tavik {

namespace ui {
class TextField;
}

struct ConversationView;
struct ConversationCallbacks;

// The language key of the protection line, the first rule that holds: a pad, the server's key, a pinned DH
// key (unlocked or not), DH required (by the chat's mode or by the peer's settings), else unprotected.
const char* protectionLineKey(const std::string& mode, bool dhEnabled, bool dhUnlocked, bool dhRequired);

class ConversationHeader : public QWidget {
    Q_OBJECT
public:
    explicit ConversationHeader(QWidget* parent = nullptr);

    void update(const ConversationView& view, const ConversationCallbacks& callbacks);

private:
    void retranslate();

    std::function<void()> addContact_;
    std::function<void()> communityInfo_;
    // The keys shown now, so a language change redraws them without a new view.
    const char* kindKey_ = "s191";
    const char* protectionKey_ = "s103";

    QWidget* community_;
    QLabel* communityTitle_;
    QPushButton* communityInfoButton_;
    QWidget* conversation_;
    ui::TextField* peer_;
    QToolButton* addContactButton_;
    QLabel* title_;
    QLabel* contactName_;
    QLabel* protection_;
};

}  // namespace tavik
