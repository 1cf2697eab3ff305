#pragma once

// The main screen after sign-in: layout and observation. It holds three objects without widgets and
// follows each through its changed() signal:
// - ChatSession: the account's controllers, poll cycle, timers, focus, device reports and the four roads by
//   which the session ends, each of which tells sessionEnded() (the application shell puts a connect screen
//   in its place);
// - OpenConversation: which conversation is open, whether the list is in front, read marks and reveal;
// - Composer: the open conversation's text and switches, the drafts of every conversation (DraftBook) and
//   the ordered send road.
// The account and chat-list commands are functions over the screen's command host (account_commands,
// chat_list_commands). The screen's public commands forward to these objects; what needs a widget (the
// options menu, the emoji sheet, the voice recorder, the paste keys) stays here.
//
// Files: chat_screen.cpp (construction, the session's host, disposal), chat_layout.cpp, chat_conversations.cpp
// (opening conversations), chat_send.cpp, chat_compose.cpp, chat_drafts.cpp, chat_attach.cpp and
// chat_voice.cpp (the composer's hand-over), chat_timeline_handover.cpp, and chat_account.cpp and
// chat_history.cpp (forwards to the commands).
//
// Every coroutine here is a static function over a QPointer to the screen: after each wait it touches the
// screen only while the pointer holds.
//
// Object names: "chatScreen", "chatPage"; the bar, the list and the column name their own.

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/pipeline/message_draft.h"
#include "tavik_messenger/chat/chat_screen_options.h"
#include "tavik_messenger/conversation/chat_session.h"
#include "tavik_messenger/conversation/chat_session_host.h"
#include "tavik_messenger/conversation/composer.h"
#include "tavik_messenger/conversation/open_conversation.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/directory/directory_actions.h"
#include "tavik_messenger/signin/signed_in_account.h"
#include "message_pipeline/client/frozen_json.h"
#include "tavik_messenger/timeline/pending_status.h"
#include "tavik_messenger/timeline/timeline_params.h"

class QVBoxLayout;

namespace tavik {

class ChatBody;
class ComposerKeyFilter;
class ComposerRow;
class ConversationColumn;
class DirectoryList;
class MessageTimeline;
class MessengerPresentation;
class PageFrame;
class PlainChatAppBar;
class ChatScreen;
struct ChatCommandHost;

namespace chat_commands {
ChatCommandHost hostFor(ChatScreen& screen);
}

class ChatScreen : public QWidget, private ChatSessionHost {
    Q_OBJECT
public:
    // `options` set the intervals, the clock and the pages of this screen.
    ChatScreen(SignedInAccount account, ChatScreenOptions options, QWidget* parent = nullptr);
    ~ChatScreen() override;

    const SignedInAccount& account() const { return account_; }
    // The open conversation; changed only through the screen's commands (openPeer, back, ...).
    const OpenConversation& openConversation() const { return open_; }
    // The texts, files and voice messages on their way to the outbox; changed only through their commands.
    const SendRoad& sends() const { return session_->sends(); }
    // The composer of the open conversation, with the drafts of every conversation and the send road.
    Composer& composer() { return composerControl_; }
    const Composer& composer() const { return composerControl_; }
    // The account's session: its controllers, poll cycle and state, changed only through its commands.
    ChatSession& session() { return *session_; }
    const ChatSession& session() const { return *session_; }
    DirectoryController& directory() const { return *session_->directory(); }

    // Brings the widgets in line with the session, the open conversation and the composer.
    void rebuild();
    // The same after the current event-loop turn, once however often it is asked for meanwhile.
    void scheduleRebuild();
    // Brings the composer row's field in line with the composer now.
    void syncComposerRow();
    // The values handed to the open conversation's timeline. Its message lists are taken from the committed
    // document again only when the client's revision or the open conversation has changed.
    TimelineParams timelineParams();

    // ---- the session's (ChatSession) ----
    QCoro::Task<void> refresh() { return session_->refresh(); }
    QCoro::Task<void> reportDevice(std::optional<bool> active = std::nullopt) {
        return session_->reportDevice(active);
    }
    QCoro::Task<void> expiredSession() { return session_->expiredSession(); }
    QCoro::Task<void> logout() { return session_->logout(); }
    void onWake(bool opened) { session_->onWake(opened); }

    // ---- action links and account commands ----
    QCoro::Task<void> checkActionIntent();
    // `sourceChat`: the conversation whose message held the link.
    QCoro::Task<void> handleAction(std::string text, std::optional<std::string> sourceChat = std::nullopt);
    QCoro::Task<void> settings();
    QCoro::Task<void> agents();
    QCoro::Task<void> notificationSettings();

    // ---- conversations ----
    // Opens the conversation of `key` ("@" + chat id, or a peer id), at `sequence` when given. Does nothing
    // while a chat deletion runs or once the screen is gone.
    void openPeer(const std::string& key, std::optional<std::int64_t> sequence = std::nullopt);
    // The back action: the chat list comes to the front.
    void back();
    // The chat list's commands. `recipient`: "" or a peer id for the new-chat dialog.
    QCoro::Task<void> newChat(std::string recipient = {});
    QCoro::Task<void> openContact(std::string id);
    // None: a new contact.
    QCoro::Task<void> contact(std::optional<std::string> id);
    QCoro::Task<void> deleteContact(std::string id);
    QCoro::Task<void> deleteChat(std::string key);
    // Report or block the peer of the open conversation.
    QCoro::Task<void> reportPeer();
    QCoro::Task<void> blockPeer();
    // Switches the automatic images of the open conversation.
    QCoro::Task<void> toggleImages();
    // The history search (media: files, voice and links) over the open conversation, or over every
    // conversation while the list is in front; a chosen hit opens its conversation at the message.
    QCoro::Task<void> browseHistory(bool media = false);

    // ---- composer (chat_send.cpp) ----
    // Hands the composer's text to the send road and empties the composer (Composer::send).
    QCoro::Task<void> send();
    // The composer's voice button: records and queues a voice message (chat_voice.cpp).
    QCoro::Task<void> recordVoice();

    // ---- composer options, emoji and replies (chat_compose.cpp) ----
    // The options menu's choices: "file", "paste_file", "emoji", "markdown", "trim", "signature".
    void composerOption(const QString& value);
    // Picks an emoji in a bottom sheet and puts it in place of the composer's selection (at its caret).
    QCoro::Task<void> showEmoji();
    // Quotes `message` (a stored or history message) in the open conversation; a message that cannot be
    // read is reported. Never fails.
    QCoro::Task<void> replyTo(boost::json::object message);
    // The quote strip's close button: drops the open conversation's quote unless a send runs.
    void dropQuote();

    // ---- drafts (chat_drafts.cpp) ----
    // Saves the drafts of every conversation now (a delayed save is dropped); completes when the save has
    // ended. Does nothing until the stored drafts were restored. Never fails: a failed save is shown.
    QCoro::Task<void> persistDrafts();
    // Merges the stored drafts into the draft book; started once while the screen is built. Never fails.
    QCoro::Task<void> restoreDrafts();
    // ---- file attachments (chat_attach.cpp) ----
    // Sends a file to the open conversation: with `paste` the clipboard's file, else one the user picks.
    // Completes when it is queued, refused or given up; never fails (failures are shown).
    QCoro::Task<void> attachFile(bool paste = false);
    // The same with a file handed in (a pasted one, an inserted image).
    QCoro::Task<void> attachFile(DesktopFile file);
    // The desktop paste keys: a clipboard file is attached, else the clipboard's text goes into the composer.
    QCoro::Task<void> pasteDesktop();

    // ---- timeline (chat_timeline_handover.cpp) ----
    // Stores the read mark of `key` (ChatSession::markRead).
    QCoro::Task<void> markRead(std::string key) { return session_->markRead(std::move(key)); }

signals:
    // After every rebuild: tests and later parts follow the state through it.
    void rebuilt();
    // The session has ended by one of its roads; `notice` (an interface key) is for the connect screen that
    // follows. The screen itself stays until its owner replaces it.
    void sessionEnded(std::optional<std::string> notice);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The account's and the chat list's commands (account_commands, chat_list_commands) reach the screen
    // only through the host this fills.
    friend ChatCommandHost chat_commands::hostFor(ChatScreen& screen);

    // Construction steps.
    void buildLayout();
    // The commands of the bar, the list and the conversation column, made once by buildLayout().
    struct LayoutCommands;
    std::shared_ptr<LayoutCommands> makeLayoutCommands();
    // Builds the widgets for the presentation in scope, once and again when another one is installed.
    void ensureLayout();
    const DirectoryActions& directoryActions();
    // The timeline of the open conversation: made, updated or ended to match the open conversation.
    void updateTimeline();
    void refreshTimelineLists();
    void readThroughReported(const std::string& viewKey, std::int64_t sequence);
    QWidget* timelineItem(const boost::json::object& message, bool pending, const std::string& viewKey);
    // How a pending entry of the open conversation fares, and a token that changes whenever that does.
    struct PendingShown {
        PendingView view;
        std::uint64_t token = 0;
    };
    PendingShown pendingView(const boost::json::object& message);
    void presentationChanged();
    std::chrono::system_clock::time_point now() const;

    // ChatSessionHost.
    std::optional<std::string> editionTitle() const override;
    preset_bot::Ask presetQuestion(const PresetBot& bot) override;
    void showIncomingNotice(const QString& text, const std::string& key) override;
    void actionIntentDue() override;
    void outboxQueued(const std::set<std::string>& queued) override { composerControl_.pruneSendTimes(queued); }
    OpenConversation& conversation() override { return open_; }
    QCoro::Task<PreviewChoice> previewOutgoing(QString original, QString processed,
                                               std::optional<std::string> processingId) override;
    void textQueued(const std::string& key, const std::string& id,
                    std::chrono::system_clock::time_point at) override;
    bool editText(const OutgoingText& text) override { return composerControl_.takeForEditing(text); }

    // Coroutines (see the class comment).
    static QCoro::Task<void> runShowEmoji(QPointer<ChatScreen> screen);
    void openComposerOptions();
    // The composer's view of the screen: the open conversation, the dialogs, the poll cycle.
    Composer::Host composerHost();
    // What the program does before it ends: the drafts saved, a call ended at the server.
    static QCoro::Task<void> beforeQuit(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runPasteDesktop(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runRecordVoice(QPointer<ChatScreen> screen);
    void updateVoiceButton();
    // The composer row's hand-over.
    void pasteText();

    static QCoro::Task<void> finishDisposal(QFuture<void> earlierSave, QFuture<void> lastSave,
                                            std::shared_ptr<AccountStorage> storage);

    void showSnack(const QString& text) override;
    // Starts a task without waiting for it; the task itself never fails.
    static void start(QCoro::Task<void> task);

    SignedInAccount account_;
    ChatScreenOptions options_;
    // Before the session, which reads it through the host.
    OpenConversation open_;
    std::unique_ptr<ChatSession> session_{
        std::make_unique<ChatSession>(account_, options_, static_cast<ChatSessionHost&>(*this))};
    // After the session, whose draft book it writes, and the open conversation, which its host reads.
    Composer composerControl_{{account_.client, account_.dh, account_.transport}, composerHost(),
                              session_->drafts(), session_->sends()};
    DesktopHost* host_ = nullptr;
    DesktopHost::ListenerId quitGuard_ = 0;
    bool rebuildScheduled_ = false;
    bool firstFrameReported_ = false;

    // Layout (chat_layout.cpp).
    const MessengerPresentation* layoutPresentation_ = nullptr;
    QVBoxLayout* root_ = nullptr;
    PageFrame* frame_ = nullptr;
    QWidget* page_ = nullptr;
    QVBoxLayout* pageLayout_ = nullptr;
    QWidget* appBar_ = nullptr;
    QString appBarKey_;
    PlainChatAppBar* plainBar_ = nullptr;
    DirectoryList* list_ = nullptr;
    ChatBody* body_ = nullptr;
    ConversationColumn* column_ = nullptr;
    // With a desktop host: Enter sends, Ctrl+V and Shift+Insert paste (installed by the composer).
    ComposerKeyFilter* composerKeys_ = nullptr;
    ComposerRow* composer_ = nullptr;
    std::shared_ptr<LayoutCommands> commands_;

    // The timeline and its identity ("openKey:openCount"); the open conversation's lists of the document's
    // own values, shared with it and made again only when the client's revision or the open conversation
    // moves.
    QPointer<MessageTimeline> timeline_;
    std::string timelineKey_;
    struct TimelineLists {
        std::int64_t revision = -1;
        std::string key;
        // The send road's texts as they were shown: each text's id and revision.
        std::vector<std::pair<std::string, std::uint64_t>> sending;
        // A new revision that leaves the conversation's parts as they were (a read mark, a module) keeps them.
        TimelineParams::MessageList messages, pending;
    } timelineLists_;
};

}  // namespace tavik
