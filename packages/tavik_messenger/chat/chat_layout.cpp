// The screen's widgets: the app bar (the edition's, else the plain one), the two-pane body with the chat
// list and the conversation column, and the page frame of the edition around it all. Built once the screen
// has its place in the window (the presentation is found there) and brought in line with the session, the
// open conversation and the composer by rebuild().
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <variant>

#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/calls/call_history.h"
#include "tavik_messenger/calls/call_panel.h"
#include "tavik_messenger/chat/chat_app_bar_actions.h"
#include "tavik_messenger/chat/chat_body.h"
#include "tavik_messenger/chat/chat_commands.h"
#include "tavik_messenger/chat/chat_key_commands.h"
#include "tavik_messenger/chat/chat_screen.h"
#include "tavik_messenger/chat/composer_keys.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/chat/conversation_column.h"
#include "tavik_messenger/chat/plain_chat_app_bar.h"
#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/directory/directory_list.h"
#include "tavik_messenger/directory/directory_view.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/notifications/controller.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/page_frame.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/ui/one_shot.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

// What the app bar shows, so that an unchanged bar is not built again.
QString appBarKey(const AppBarRequest& request) {
    // The key starts with the title, subtitle and root mark, and each action adds a line of its
    // own. A root bar titled "Chats" with no subtitle and one usable icon "lock" with tooltip
    // "Keys" gives "Chats", then "R", then "lock|Keys1". A callback counts only as set or not set,
    // so a new callback behind the same look leaves the key equal. The key holds at least one line
    // break and so differs from the cleared appBarKey_.
    QString key = request.title + u'\n' + request.subtitle + (request.isRoot ? u'R' : u'-');
    for (const AppBarAction& action : request.actions) {
        if (const auto* icon = std::get_if<IconAction>(&action)) {
            key += u'\n' + QString::fromStdString(icon->icon) + u'|' + icon->tooltip +
                   (icon->onPressed ? u'1' : u'0');
        } else if (const auto* menu = std::get_if<MenuAction>(&action)) {
            // A menu counts by its icon, tooltip and enabled flag alone. A change elsewhere in the
            // menu does not make the bar differ.
            key += u'\n' + QString::fromStdString(menu->icon) + u'|' + menu->tooltip +
                   (menu->enabled ? u'1' : u'0');
        }
    }
    return key;
}

}  // namespace

// What the bar, the list and the column are handed on each rebuild. Only what depends on values that move
// is set again there (the list's open key, the call's chat and peer); the rest reads the screen when used.
struct ChatScreen::LayoutCommands {
    // Handed to both the app bar request and the edition's frame, so that the two ways back run
    // the same code.
    std::function<void()> back;
    ChatBarCommands bar;
    ConversationCallbacks column;
    // Its openKey is stale between rebuilds; take the struct through directoryActions(), which
    // sets the key first.
    DirectoryActions list;
};

// Makes only the empty root layout and the commands. ensureLayout() fills the root and reads
// commands_ while doing so, so this has to run before it.
void ChatScreen::buildLayout() {
    ui::setSurface(this, "page");
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(0, 0, 0, 0);
    root_->setSpacing(0);
    commands_ = makeLayoutCommands();
    // The list, the bar, the timeline and the composer follow the open conversation.
    connect(&open_, &OpenConversation::changed, this, &ChatScreen::rebuild);
}

// The callbacks that reach the screen hold it by QPointer and test it when they run, so a press or
// a menu choice that arrives after the screen is gone does nothing. A plain `this` in one of them
// would dangle, because copies of these functions are handed to widgets and dialogs.
std::shared_ptr<ChatScreen::LayoutCommands> ChatScreen::makeLayoutCommands() {
    auto made = std::make_shared<LayoutCommands>();
    const QPointer<ChatScreen> self(this);
    made->back = [self] {
        if (self) self->back();
    };

    ChatBarCommands& commands = made->bar;
    // Without a desktop host both functions stay empty. With one, they ask desktopHost() again at
    // the press, so they hold no pointer to a host that may have gone by then.
    if (host_ != nullptr) {
        commands.minimize = [] {
            if (DesktopHost* host = desktopHost()) start(host->minimize());
        };
        commands.quit = [] {
            if (DesktopHost* host = desktopHost()) start(host->quit());
        };
    }
    commands.report = [self] {
        if (self) start(self->reportPeer());
    };
    commands.block = [self] {
        if (self) start(self->blockPeer());
    };
    commands.settings = [self] {
        if (self) start(self->settings());
    };
    commands.agents = [self] {
        if (self) start(self->agents());
    };
    commands.notificationSettings = [self] {
        if (self) start(self->notificationSettings());
    };
    commands.browseHistory = [self] {
        if (self) start(self->browseHistory());
    };
    commands.browseMedia = [self] {
        if (self) start(self->browseHistory(true));
    };
    commands.toggleImages = [self] {
        if (self) start(self->toggleImages());
    };
    // The open key is read at the press and not when the command is made, so this one command
    // serves whichever conversation is open then.
    commands.deleteChat = [self] {
        if (self) start(self->deleteChat(self->open_.openKey()));
    };
    commands.refresh = [self] {
        if (self) start(self->refresh());
    };
    commands.logout = [self] {
        if (self) start(self->logout());
    };
    commands.addContact = [self] {
        if (self) start(self->contact(self->open_.peerField().trimmed().toStdString()));
    };
    commands.callHistory = [self] {
        if (self) start(call_history::show(self, self->session_->calls()));
    };
    chat_key_commands::fill(commands, self);
    // One command host serves both fills, the bar's here and the column's below.
    const ChatCommandHost host = chat_commands::hostFor(*this);
    chat_commands::fill(commands, host);

    ConversationCallbacks& callbacks = made->column;
    callbacks.retry = [self] {
        if (self) start(self->refresh());
    };
    // This copies the function, so the bar's command has to be set before this line, and setting
    // it anew later would not reach the column.
    callbacks.addContact = commands.addContact;
    callbacks.dropQuote = [self] {
        if (self) self->dropQuote();
    };
    chat_commands::fill(callbacks, host);

    DirectoryActions& actions = made->list;
    // The address is taken once and kept with the commands, so directory() must go on returning
    // this same object for as long as the list uses them.
    actions.directory = &directory();
    actions.openChat = [self](const std::string& key) {
        if (self) self->openPeer(key);
    };
    actions.openContact = [self](const std::string& id) {
        if (self) start(self->openContact(id));
    };
    actions.deleteContact = [self](const std::string& id) {
        if (self) start(self->deleteContact(id));
    };
    actions.deleteChat = [self](const std::string& key) {
        if (self) start(self->deleteChat(key));
    };
    actions.editContact = [self](const std::optional<std::string>& id) {
        if (self) start(self->contact(id));
    };
    actions.newChat = [self] {
        if (self) start(self->newChat());
    };
    return made;
}

// Builds the page on the first call and again when the presentation found for the screen is
// another one; otherwise it returns at once. The new widgets are still blank of session data
// afterwards, and the next rebuild() fills them.
void ChatScreen::ensureLayout() {
    const MessengerPresentation* presentation = PresentationScope::of(this);
    if (page_ != nullptr && presentation == layoutPresentation_) return;
    // Another edition: its frame, bar and list replace the old ones. A frame owns the page it wraps.
    if (frame_ != nullptr) {
        delete frame_;
    } else {
        // On the first call page_ is still null, and deleting null does nothing. Only one of the
        // two branches may run, since deleting the frame already takes the page with it.
        delete page_;
    }
    frame_ = nullptr;
    page_ = nullptr;
    appBar_ = nullptr;
    plainBar_ = nullptr;
    // With the old key kept, an equal request would look unchanged to rebuild(), and the new page
    // would stay without the edition's bar.
    appBarKey_.clear();
    layoutPresentation_ = presentation;

    page_ = new QWidget;
    page_->setObjectName(QStringLiteral("chatPage"));
    pageLayout_ = new QVBoxLayout(page_);
    pageLayout_->setContentsMargins(0, 0, 0, 0);
    pageLayout_->setSpacing(0);
    // With a presentation no bar is made here: rebuild() has the request it needs and inserts the
    // bar at index 0, above the call panel.
    if (presentation == nullptr) {
        plainBar_ = new PlainChatAppBar(page_);
        pageLayout_->addWidget(plainBar_);
    }
    // The call bar sits above the content at all times (it hides itself while there is nothing to show).
    pageLayout_->addWidget(new CallPanel(
        session_->calls(),
        [self = QPointer<ChatScreen>(this)] { start(chat_key_commands::verifyCallPeer(self)); }, page_));
    body_ = new ChatBody(page_);
    // The stretch of 1 gives the body all the height that the bar and the call panel leave.
    pageLayout_->addWidget(body_, 1);
    const QPointer<ChatScreen> self(this);
    const DirectoryActions& actions = directoryActions();
    // An edition may answer null for the list; the DirectoryView below then takes its place.
    list_ = presentation != nullptr ? presentation->directory(actions, nullptr) : nullptr;
    if (list_ == nullptr) {
        list_ = new DirectoryView(actions, [self] {
            if (self) start(chat_commands::communities(chat_commands::hostFor(*self)));
        });
    }
    body_->setListPane(list_);
    column_ = new ConversationColumn;
    body_->setConversation(column_);

    // The page is wrapped once it has its panes. Without a presentation, or when the edition
    // answers null, frame_ stays null and the page goes into the root layout directly.
    if (presentation != nullptr) frame_ = presentation->navigation(page_, open_.listShown(), commands_->back);
    root_->addWidget(frame_ != nullptr ? static_cast<QWidget*>(frame_) : page_);
    // The row is new with each layout, while composerControl_ belongs to the screen and stays.
    // rebuild() hands the row the current composer when a conversation is in front.
    composer_ = new ComposerRow;
    connect(composer_, &ComposerRow::textEdited, &composerControl_, &Composer::edited);
    connect(composer_, &ComposerRow::sendPressed, this, [self] {
        if (self) start(self->send());
    });
    connect(composer_, &ComposerRow::optionsPressed, this, &ChatScreen::openComposerOptions);
    connect(composer_, &ComposerRow::textCut, this, [self] {
        if (self) self->showSnack(l10n::tr("composer_cut"));
    });
    connect(composer_, &ComposerRow::imageInserted, this,
            [self](const QByteArray& bytes, const QString& name) {
                if (!self) return;
                // The image bytes are copied into a file of their own, because the task may still
                // run after the signal's arguments are gone.
                start(self->attachFile(
                    DesktopFile::inMemory(Bytes(bytes.begin(), bytes.end()), name.toStdString())));
            });
    connect(composer_, &ComposerRow::voicePressed, this, [self] {
        if (self) start(self->recordVoice());
    });
    column_->setComposer(composer_);
    if (host_ != nullptr) {
        // The filter is a child of the screen and is made once, so it outlives a change of
        // edition. The input it watches does not, which is why it is installed anew on each pass.
        if (composerKeys_ == nullptr) {
            composerKeys_ = new ComposerKeyFilter(
                [self] {
                    // Answers no while a send runs, while the session is leaving, or while the
                    // list is in front, since in those states there is nothing to send to or no
                    // sending allowed.
                    return self && !self->composerControl_.sending() && !self->session_->leaving() &&
                           !self->open_.listShown();
                },
                [self] {
                    if (self) start(self->send());
                },
                [self] {
                    if (self) start(self->pasteDesktop());
                },
                this);
        }
        composer_->input()->installEventFilter(composerKeys_);
    }
}

// Brings the open key up to date and returns the shared struct itself, not a copy. With "@news"
// open behind the list, the key is "" as long as the list is in front.
const DirectoryActions& ChatScreen::directoryActions() {
    DirectoryActions& actions = commands_->list;
    actions.openKey = open_.listShown() ? std::string() : open_.openKey();
    return actions;
}

// Reads the session, the directory and the composer into plain value structs, then hands those to
// the bar, the frame, the list, the column and the timeline in that order. It builds no layout:
// without a page it only reports back through rebuilt(), which is emitted on both ways out so that
// a listener is not left waiting.
void ChatScreen::rebuild() {
    // Cleared before the early return, so that it does not stay set when there is no page yet.
    rebuildScheduled_ = false;
    if (page_ == nullptr || !session_) {
        emit rebuilt();
        return;
    }
    const OpenConversation& open = open_;
    const ChatSession& session = *session_;
    DirectoryController& directory = this->directory();
    const MessengerPresentation* presentation = layoutPresentation_;
    const QPointer<ChatScreen> self(this);

    ChatBarState bar;
    bar.hasPresentation = presentation != nullptr;
    bar.hasDesktopHost = host_ != nullptr;
    bar.listShown = open.listShown();
    bar.leaving = session.leaving();
    bar.sending = composerControl_.sending();
    bar.deleting = open.deleting();
    bar.refreshing = session.refreshing();
    const auto calls = session.calls();
    bar.callTracked = calls->call().has_value();
    bar.callBusy = calls->busy();
    bar.notificationsActive = session.notifications()->active();
    bar.autoImages = directory.autoImages(open.openKey());
    try {
        bar.entry = directory.entry(open.openKey());
    } catch (const std::exception&) {
        // A key the directory cannot answer for must not stop the rebuild. The bar and the column
        // go on with a default entry in mode "legacy", whose other fields keep their defaults.
        bar.entry = ChatEntry{};
        bar.entry.mode = "legacy";
    }
    bar.peerText = open.peerField().trimmed().toStdString();

    // The call starts with the chat and peer shown when the bar was made.
    ChatBarCommands& commands = commands_->bar;
    // Chat and peer are copied into the command, so a press calls the peer the bar was made for
    // even if another conversation has opened since. It has to be set before chatAppBarActions()
    // builds the actions from the commands.
    commands.startCall = [self, chatId = bar.entry.chatId, peer = bar.peerText] {
        if (self) self->session_->calls()->start(chatId, peer);
    };

    AppBarRequest request;
    request.actions = chatAppBarActions(bar, commands);
    request.isRoot = open.listShown();
    request.onBack = commands_->back;
    const QString productTitle =
        presentation != nullptr ? presentation->title() : PresentationScope::titleOf(this);
    const ChatTitles titles =
        chatAppBarTitles(bar, productTitle, account_.client->userId(), l10n::tr(session.statusKey()),
                         QString::fromStdString(directory.name(bar.peerText)));
    request.title = titles.title;
    request.subtitle = titles.subtitle;

    if (presentation != nullptr) {
        const QString key = appBarKey(request);
        // Three outcomes: an equal key leaves the bar alone, a bar that accepts the request in
        // place is kept, and otherwise the edition is asked for a new one. The key is stored only
        // once a bar has taken the request.
        if (key != appBarKey_ && appBar_ != nullptr && presentation->updateAppBar(appBar_, request)) {
            appBarKey_ = key;
        } else if (key != appBarKey_) {
            QWidget* next = presentation->appBar(page_, request);
            if (next == nullptr && plainBar_ == nullptr) {
                // An edition without a bar of its own gets the plain one.
                plainBar_ = new PlainChatAppBar(page_);
                pageLayout_->insertWidget(0, plainBar_);
            }
            if (next != nullptr) {
                if (appBar_ != nullptr) {
                    // The layout hands back the old bar's item, which is ours to delete.
                    delete pageLayout_->replaceWidget(appBar_, next);
                    // Left to the event loop, because this rebuild may have been set off by a
                    // press on that very bar, whose handler still has to return into it.
                    appBar_->deleteLater();
                } else {
                    pageLayout_->insertWidget(0, next);
                }
                appBar_ = next;
                appBarKey_ = key;
            }
        }
    }
    // The plain bar has no key check and is updated on each rebuild.
    if (plainBar_ != nullptr)
        plainBar_->update(request, account_.client->userId(), l10n::tr(session.statusKey()));
    if (frame_ != nullptr) frame_->update(open.listShown(), commands_->back);
    list_->update(directoryActions());
    body_->setListShown(open.listShown());

    // While the list is in front the column and the composer keep what they last showed; the
    // rebuild that brings a conversation forward refreshes them.
    if (!open.listShown()) {
        ConversationView view;
        view.refreshFailed = session.refreshFailed();
        // A status other than the two general failures names the cause; the banner says it.
        if (session.refreshFailed() && session.statusKey() != "s054" && session.statusKey() != "s058")
            view.failureKey = session.statusKey();
        view.refreshing = session.refreshing();
        view.draftError = composerControl_.drafts().draftError();
        view.showHeader = presentation == nullptr;
        // The same entry as the bar's, the "legacy" fallback included, so that both agree on the
        // conversation.
        view.entry = bar.entry;
        view.peerText = bar.peerText;
        const auto contacts = directory.contacts();
        view.isContact = contacts->contains(bar.peerText);
        view.contactName = QString::fromStdString(directory.name(bar.peerText));
        const DhController& dh = *account_.dh;
        view.dhEnabled = dh.enabled(bar.peerText);
        view.dhUnlocked = dh.identity().has_value();
        view.dhRequired = dh.requiresDhFor(bar.peerText);
        const Composer& composer = composerControl_;
        if (const ReplyQuote* quote = composer.drafts().quote(open.openKey()))
            view.replyQuote = std::make_pair(quote->author, quote->text);
        view.sending = composer.sending();

        column_->update(view, commands_->column);
        // Nothing is taken while the session ends: the send controls rest.
        composer_->update(composer.composer(), composer.sending() || session.leaving());
        updateVoiceButton();
    }
    // Runs with the list in front as well, after the column has its new view.
    updateTimeline();
    // Emitted last, so that listeners find the widgets already updated.
    emit rebuilt();
}

}  // namespace tavik
