#pragma once

// The main screen after sign-in. It takes the signed-in account's objects over from the connect screen,
// builds the account's controllers, keeps the state record (ChatScreenState) on which its poll cycle,
// commands and layout work, runs the poll and heartbeat timers, follows the window focus and the
// application state, reports the device, takes action links from the desktop host and ends the session by
// one of four roads, each of which puts a new connect screen in its place.
//
// The work is spread over several files: chat_screen.cpp (construction, lifecycle, focus, heartbeat, read
// hook, wake, disposal), chat_poll_cycle.cpp, chat_account.cpp (session-end roads, account commands, action
// links), chat_conversations.cpp (opening conversations and the chat list's commands), chat_send.cpp (the
// composer's send road), chat_compose.cpp (the composer's options, emoji and replies) and chat_layout.cpp.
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
#include "tavik_messenger/chat/chat_screen_state.h"
#include "tavik_messenger/chat/composer.h"
#include "tavik_messenger/chat/deletion_race.h"
#include "tavik_messenger/connect/connect_screen_deps.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/directory/directory_actions.h"
#include "tavik_messenger/signin/signed_in_account.h"
#include "message_pipeline/client/frozen_json.h"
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

class ChatScreen : public QWidget {
    Q_OBJECT
public:
    // `deps` serve the connect screen that follows when the session ends; `deps.chat` sets the intervals,
    // the clock and the pages of this screen.
    ChatScreen(SignedInAccount account, ConnectScreenDeps deps, QWidget* parent = nullptr);
    ~ChatScreen() override;

    const SignedInAccount& account() const { return account_; }
    // Later parts of the screen (composer, timeline) read and write the record, then call rebuild().
    ChatScreenState& state() { return state_; }
    const ChatScreenState& state() const { return state_; }
    // Each conversation's text sends; changed only through the composer's send road.
    const SendQueueBook& sendQueues() const { return composerControl_.sendQueues(); }
    // The composer of the open conversation, with the drafts of every conversation and the send road.
    Composer& composer() { return composerControl_; }
    const Composer& composer() const { return composerControl_; }
    DirectoryController& directory() const { return **state_.directory; }

    // Closes the transport, then the storage; failures of the close are of no use to anyone and ignored.
    static QCoro::Task<void> closeAccount(std::shared_ptr<ApiTransport> transport,
                                          std::shared_ptr<AccountStorage> storage);

    // Brings the widgets in line with the state record.
    void rebuild();
    // The values handed to the open conversation's timeline. Its message lists are taken from the committed
    // document again only when the client's revision or the open conversation has changed.
    TimelineParams timelineParams();

    // ---- poll cycle ----
    // Starts a cycle or joins the running one; completes when it has ended; never fails.
    QCoro::Task<void> refresh();

    // ---- device ----
    // One heartbeat; `active` replaces the foreground flag (false on the way out). Never fails.
    QCoro::Task<void> reportDevice(std::optional<bool> active = std::nullopt);

    // ---- action links and account commands ----
    QCoro::Task<void> checkActionIntent();
    // `sourceChat`: the conversation whose message held the link.
    QCoro::Task<void> handleAction(std::string text, std::optional<std::string> sourceChat = std::nullopt);
    QCoro::Task<void> expiredSession();
    QCoro::Task<void> logout();
    QCoro::Task<void> settings();
    QCoro::Task<void> agents();
    QCoro::Task<void> notificationSettings();

    // ---- conversations ----
    // Opens the conversation of `key` ("@" + chat id, or a peer id), at `sequence` when given. Does nothing
    // while a chat deletion runs or once the screen is gone.
    void openPeer(const std::string& key, std::optional<std::int64_t> sequence = std::nullopt);
    // The back action: the chat list comes to the front.
    void back();
    // The wake callback of this account's desktop notices.
    void onWake(bool opened);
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
    // Hands the composer's text to the open conversation's send queue and empties the composer; completes
    // when that send has ended. Does nothing while a file send or a chat deletion runs, or with an empty
    // composer. Never fails: failures are shown, and a text that did not reach the outbox comes back.
    QCoro::Task<void> send();
    // The open conversation's oldest unsent text: sent again, or taken back into the empty composer.
    void retryUnsent();
    void editUnsent();
    // The composer's voice button: records and queues a voice message (chat_voice.cpp).
    QCoro::Task<void> recordVoice();
    // Starts (true) or ends (false) the delay after which the pending bubble of the running send shows.
    void preparationBusy(bool busy);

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
    // Merges the stored drafts into the record; started once while the screen is built. Never fails.
    QCoro::Task<void> restoreDrafts();
    // ---- file attachments (chat_attach.cpp) ----
    // Sends a file to the open conversation: with `paste` the clipboard's file, else one the user picks.
    // Completes when it is queued, refused or given up; never fails (failures are shown).
    QCoro::Task<void> attachFile(bool paste = false);
    // The same with a file handed in (a pasted one, an inserted image).
    QCoro::Task<void> attachFile(DesktopFile file);
    // The desktop paste keys: a clipboard file is attached, else the clipboard's text goes into the composer.
    QCoro::Task<void> pasteDesktop();

    // ---- voice messages: the recorder hand-over lives in its own file ----

    // ---- timeline (chat_timeline_handover.cpp) ----
    // Stores the read mark of `key`: up to the reported read-through for the open conversation, else all of
    // it. Never fails.
    QCoro::Task<void> markRead(std::string key);

signals:
    // After every rebuild: tests and later parts follow the state through it.
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Construction steps.
    void buildLayout();
    // Builds the widgets for the presentation in scope, once and again when another one is installed.
    void ensureLayout();
    DirectoryActions directoryActions();
    void startTimers();
    void pollTick();
    void heartbeatTick();
    void applicationStateChanged(Qt::ApplicationState state);
    void desktopFocusChanged();
    // The timeline of the open conversation: made, updated or ended to match the state record.
    void updateTimeline();
    void refreshTimelineLists();
    void readThroughReported(const std::string& viewKey, std::int64_t sequence);
    QWidget* timelineItem(const boost::json::object& message, bool pending, const std::string& viewKey);
    static QCoro::Task<void> runMarkRead(QPointer<ChatScreen> screen, std::string key);
    void presentationChanged();
    std::chrono::system_clock::time_point now() const;

    // Coroutines (see the class comment).
    static QCoro::Task<void> runRefresh(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runCycle(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runReportDevice(QPointer<ChatScreen> screen, std::optional<bool> active);
    static QCoro::Task<void> registerPush(QPointer<ChatScreen> screen);
    static QCoro::Task<void> activateNotifications(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runCheckActionIntent(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runHandleAction(QPointer<ChatScreen> screen, std::string text,
                                             std::optional<std::string> sourceChat);
    static QCoro::Task<void> actOnLink(QPointer<ChatScreen> screen, std::string text,
                                       std::optional<std::string> sourceChat);
    static QCoro::Task<void> runExpiredSession(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runLogout(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runSettings(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runAgents(QPointer<ChatScreen> screen);
    static QCoro::Task<void> serverChange(QPointer<ChatScreen> screen, std::string origin);
    static QCoro::Task<void> accountDeletion(QPointer<ChatScreen> screen);
    // Where an account deletion request of the settings page stands.
    void deletionStep(safety_ui::DeletionStep step);
    static QCoro::Task<std::optional<std::string>> openSettingsPage(
        QPointer<ChatScreen> screen, ChatScreenOptions::SettingsRequest request);
    static QCoro::Task<bool> confirmJoin(QPointer<ChatScreen> screen, std::string title);
    static QCoro::Task<void> runNewChat(QPointer<ChatScreen> screen, std::string recipient);
    static QCoro::Task<void> runOpenContact(QPointer<ChatScreen> screen, std::string id);
    static QCoro::Task<void> runContact(QPointer<ChatScreen> screen, std::optional<std::string> id);
    static QCoro::Task<void> runDeleteContact(QPointer<ChatScreen> screen, std::string id);
    static QCoro::Task<void> runDeleteChat(QPointer<ChatScreen> screen, std::string key);
    static QCoro::Task<void> runNotificationSettings(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runToggleImages(QPointer<ChatScreen> screen);
    static QCoro::Task<void> runBrowseHistory(QPointer<ChatScreen> screen, bool media);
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

    // The dialogs and pages the commands open (chat_dialog_calls.cpp).
    struct ContactPick {
        enum class Kind { None, Conversation, NewChat } kind = Kind::None;
        std::string key;
    };
    static QCoro::Task<bool> editContactDialog(QPointer<ChatScreen> screen, std::optional<std::string> id,
                                               std::optional<std::string> username,
                                               std::optional<std::string> name);
    static QCoro::Task<bool> confirmContactDeletionDialog(QPointer<ChatScreen> screen, QString name);
    static QCoro::Task<std::optional<std::string>> newChatDialog(QPointer<ChatScreen> screen,
                                                                 std::string recipient);
    static QCoro::Task<ContactPick> contactConversationDialog(QPointer<ChatScreen> screen, std::string id);
    static QCoro::Task<bool> chatDeletionDialog(QPointer<ChatScreen> screen, QString name);
    static QCoro::Task<bool> actionConfirmDialog(QPointer<ChatScreen> screen, QString title, QString text);
    static QCoro::Task<void> notificationDialog(QPointer<ChatScreen> screen);
    static QCoro::Task<std::optional<std::string>> programSettingsPage(
        QPointer<ChatScreen> screen, ChatScreenOptions::SettingsRequest request);
    static QCoro::Task<void> finishDisposal(QFuture<void> earlierSave, QFuture<void> lastSave,
                                            std::shared_ptr<AccountStorage> storage);

    // Puts a connect screen with `notice` (an interface key) in this screen's place.
    void endSession(std::optional<std::string> notice);
    void showSnack(const QString& text);
    void stayAfterFailedLeave(const char* key);
    // Starts a task without waiting for it; the task itself never fails.
    static void start(QCoro::Task<void> task);

    SignedInAccount account_;
    ConnectScreenDeps deps_;
    ChatScreenOptions options_;
    ChatScreenState state_;
    Composer composerControl_{{account_.client, account_.dh, account_.transport}, composerHost(),
                              options_.draftSaveDelay};
    DeletionRace deletion_;
    DesktopHost* host_ = nullptr;
    DesktopHost::ListenerId focusListener_ = 0;
    DesktopHost::ListenerId quitGuard_ = 0;
    std::uint64_t callListener_ = 0;
    bool firstFrameReported_ = false;
    // A session-end road has put the connect screen in this screen's place.
    bool replaced_ = false;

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

    // The timeline and its identity ("openKey:openCount"); the open conversation's lists of the document's
    // own values, shared with it and made again only when the client's revision or the open conversation
    // moves.
    QPointer<MessageTimeline> timeline_;
    std::string timelineKey_;
    struct TimelineLists {
        std::int64_t revision = -1;
        std::string key;
        // A new revision that leaves the conversation's parts as they were (a read mark, a module) keeps them.
        TimelineParams::MessageList messages, pending;
    } timelineLists_;
};

}  // namespace tavik
