#include "tavik_messenger/chat/chat_screen.h"

#include <QFuture>
#include <QKeyEvent>
#include <QShowEvent>
#include <QTimer>

#include <exception>
#include <utility>

#include "tavik_messenger/bots/preset_consent_dialog.h"
#include "tavik_messenger/calls/call_controller.h"
#include "tavik_messenger/chat/composer_row.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/notifications/incoming_notice.h"
#include "tavik_messenger/outgoing/outgoing_preparation.h"
#include "tavik_messenger/presentation/messenger_presentation.h"
#include "tavik_messenger/presentation/presentation_scope.h"
#include "tavik_messenger/ui/snack_bar.h"

namespace tavik {

ChatScreen::ChatScreen(SignedInAccount account, ChatScreenOptions options, QWidget* parent)
    : QWidget(parent), account_(std::move(account)), options_(std::move(options)) {
    setObjectName(QStringLiteral("chatScreen"));
    host_ = desktopHost();
    const QPointer<ChatScreen> self(this);

    // The drafts are saved before the session follows a change of the application's state.
    connect(session_.get(), &ChatSession::applicationStateChanging, this, [this] { start(persistDrafts()); });
    connect(session_.get(), &ChatSession::changed, this, &ChatScreen::scheduleRebuild);
    connect(session_.get(), &ChatSession::ended, this, &ChatScreen::sessionEnded);
    connect(&session_->sends(), &SendRoad::changed, this, &ChatScreen::scheduleRebuild);
    connect(&composerControl_, &Composer::changed, this, [this] {
        // The field follows at once: a key typed right after Enter must land in an emptied field, not in
        // the text just sent.
        syncComposerRow();
        scheduleRebuild();
    });
    start(restoreDrafts());

    buildLayout();
    // Takes the focus when nothing inside holds it, so that its keys (back) reach it.
    setFocusPolicy(Qt::ClickFocus);
    if (host_ != nullptr) {
        // Text typed a moment before the program is asked to end must not be lost with it, and a call must
        // end at the server rather than leave the peer in a dead call.
        quitGuard_ = host_->addQuitGuard([self] { return beforeQuit(self); });
    }
    session_->start();
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ChatScreen::rebuild);
    rebuild();
    start(refresh());
}

ChatScreen::~ChatScreen() {
    if (host_ != nullptr && host_ == desktopHost()) host_->removeQuitGuard(quitGuard_);
    composerControl_.stop();
    // The last draft save; it runs after every earlier one.
    QFuture<void> earlierSave = composerControl_.drafts().draftSave();
    QFuture<void> lastSave = composerControl_.drafts().startDraftSave(true);
    disconnect(&composerControl_, nullptr, this, nullptr);
    disconnect(&session_->sends(), nullptr, this, nullptr);
    // Its timers stop, its calls end (then the transport closes) and its notices stop.
    session_->dispose();
    // Not awaited: nothing may wait in a destructor; the storage closes once the save has ended.
    start(finishDisposal(std::move(earlierSave), std::move(lastSave), account_.storage));
}

QCoro::Task<void> ChatScreen::beforeQuit(QPointer<ChatScreen> screen) {
    if (!screen) co_return;
    // Both at once: the desktop waits for its quit guards only so long.
    const std::shared_ptr<CallController> calls = screen->session_->calls();
    auto ending = calls->dispose();
    // Texts on their way to the outbox are stored already: the quit waits for the store, not the network.
    auto flushing = screen->composerControl_.drafts().flushDrafts();
    co_await std::move(flushing);
    co_await std::move(ending);
}

QCoro::Task<void> ChatScreen::finishDisposal(QFuture<void> earlierSave, QFuture<void> lastSave,
                                             std::shared_ptr<AccountStorage> storage) {
    // A failed save is reported where it ran; the storage closes all the same.
    QFuture<void> saves[] = {std::move(earlierSave), std::move(lastSave)};
    for (QFuture<void>& save : saves) {
        try {
            co_await save;
        } catch (const std::exception&) {
        }
    }
    auto closing = signed_in_account::closeAccount(nullptr, std::move(storage));
    co_await std::move(closing);
}

void ChatScreen::start(QCoro::Task<void> task) {
    // A dropped QCoro task runs on to its end by itself.
    (void)task;
}

std::chrono::system_clock::time_point ChatScreen::now() const {
    return session_->now();
}

std::optional<std::string> ChatScreen::editionTitle() const {
    const MessengerPresentation* presentation = PresentationScope::of(this);
    if (presentation == nullptr) return std::nullopt;
    return presentation->title().toStdString();
}

preset_bot::Ask ChatScreen::presetQuestion(const PresetBot& bot) {
    return preset_consent::question(this, bot);
}

void ChatScreen::showIncomingNotice(const QString& text, const std::string& key) {
    const QPointer<ChatScreen> screen(this);
    incoming_notice::showIncomingNotice(
        this,
        [screen, key] {
            if (screen) screen->openPeer(key);
        },
        text);
}

void ChatScreen::actionIntentDue() {
    start(checkActionIntent());
}

void ChatScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    presentationChanged();
    if (auto* scope = PresentationScope::scopeOf(this)) {
        connect(scope, &PresentationScope::presentationChanged, this, &ChatScreen::presentationChanged,
                Qt::UniqueConnection);
    }
    if (!firstFrameReported_) {
        firstFrameReported_ = true;
        // After the first frame.
        QTimer::singleShot(0, this, [this] { start(reportDevice()); });
    }
}

void ChatScreen::keyPressEvent(QKeyEvent* event) {
    // The chat screen is the navigator's root page, where system back pops nothing: in front of a
    // conversation it brings the list back instead. Keys taken by a sheet or a field never get here.
    const bool esc = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier;
    if ((esc || altLeft) && !open_.listShown()) {
        back();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatScreen::presentationChanged() {
    ensureLayout();
    const MessengerPresentation* presentation = PresentationScope::of(this);
    // Set anew each time, also after an attempt succeeded: the next attempt ends at the stored outcome.
    session_->setPresetBot(presentation != nullptr ? presentation->presetBot() : std::nullopt);
    rebuild();
}

void ChatScreen::syncComposerRow() {
    if (composer_ != nullptr && !open_.listShown())
        composer_->update(composerControl_.composer(), composerControl_.sending() || session_->leaving());
}

void ChatScreen::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!rebuildScheduled_) return;
            rebuild();
        },
        Qt::QueuedConnection);
}

QCoro::Task<PreviewChoice> ChatScreen::previewOutgoing(QString original, QString processed,
                                                       std::optional<std::string> processingId) {
    return previewOutgoingText(QPointer<QWidget>(this), account_.transport, std::move(original),
                               std::move(processed), std::move(processingId));
}

void ChatScreen::textQueued(const std::string& key, const std::string& id,
                            std::chrono::system_clock::time_point at) {
    composerControl_.recordSendTime(id, at);
    if (open_.openKey() == key) open_.reveal(key, id);
    session_->setStatus("s079");
    scheduleRebuild();
}

void ChatScreen::showSnack(const QString& text) {
    ui::SnackBar::of(this)->post({text});
}

}  // namespace tavik
