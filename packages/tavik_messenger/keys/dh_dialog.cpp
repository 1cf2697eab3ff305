/*
 * Takes the user through creating, unlocking, restoring, rotating and backing up the account's
 * key, opening an archived one and verifying a peer's. The page is drawn from members: rebuild
 * lays out the current step_ from them and the controller's state, and go changes the step after
 * emptying the typed passwords. A form's primary button validates the input and hands an operation
 * to run, which holds busy_ while it waits, turns an exception into message_ and rebuilds.
 * Operations are static coroutines holding a QPointer to the dialog and a share of the controller,
 * so the pointer must be checked again after an await.
 */
#include "tavik_messenger/keys/dh_dialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/dh/dh_backup.h"
#include "message_pipeline/dh/dh_helpers.h"
#include "platform/clipboard.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/keys/key_flow_close_guard.h"
#include "tavik_messenger/keys/key_form.h"
#include "tavik_messenger/keys/key_password_field.h"
#include "tavik_messenger/keys/selectable_token.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/confirm_dialog.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/text_field.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr int kFingerprintPixels = 13;
// Applied by secret() to fields marked strong, those that choose a new password; a password that
// opens an existing key is only required not to be empty.
constexpr int kMinPasswordCodePoints = 12;

// "history" wins over a locked key, since an archived key is opened with a password of its own. An
// action other than "history" and "verify" is not an error: it starts at Unlock or Home by the
// state of the key.
DhDialog::Step startStep(const DhController& controller, const std::string& action) {
    if (action == "history") return DhDialog::Step::History;
    if (action == "verify") return controller.identity() ? DhDialog::Step::Verify : DhDialog::Step::Unlock;
    // Every start leaves a stored key locked, and nothing sealed reads until it is open: that comes first.
    if (!controller.identity() && controller.hasVault() && !controller.rotationPending())
        return DhDialog::Step::Unlock;
    return DhDialog::Step::Home;
}

// Counts UTF-32 units, so a character outside the basic plane counts once: six such characters
// have a QString size of 12 but give 6 here, too few for a strong password.
int codePoints(const QString& text) {
    return static_cast<int>(text.toUcs4().size());
}

// Called before a rebuild replaces the fields, so that none of them holds the focus at that
// moment. isAncestorOf is false for the root itself, so focus on the dialog as a whole stays.
void clearFocusIn(QWidget* root) {
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && root->isAncestorOf(focused)) focused->clearFocus();
}

}  // namespace

// startStep reads the member controller_, as the parameter has been moved from by then, and
// openedToUnlock_ reads step_. Members are initialized in the order of their declaration, so the
// class must keep controller_ before step_ and step_ before openedToUnlock_.
DhDialog::DhDialog(std::shared_ptr<DhController> controller, std::string peerId, bool legacyConversation,
                   const std::string& initialAction, QWidget* parent)
    : KeyFlowFrame(parent),
      controller_(std::move(controller)),
      peerId_(std::move(peerId)),
      legacyConversation_(legacyConversation),
      step_(startStep(*controller_, initialAction)),
      openedToUnlock_(step_ == Step::Unlock) {
    setObjectName(QStringLiteral("dhDialog"));
    new KeyFlowCloseGuard(this, [this] { return closeRequested(); });
    connect(this, &KeyFlowFrame::backClicked, this, [this] { back(); });
    // primaryAction_ is empty on steps that set no primary, such as Home, so it is tested before
    // the call.
    connect(this, &KeyFlowFrame::primaryClicked, this, [this] {
        if (primaryAction_ && primaryEnabled_ && !busy_) primaryAction_();
    });
    // Labels are translated while the page is built, so a new language needs a rebuild. Typed text
    // survives it, because the fields write into members and are filled from them again.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { rebuild(); });
    rebuild();
}

// Rethrows to pick the text by type. A DhError brings its own display text, an ApiException is
// told apart by its error code, and whatever is left gets the general s280.
QString DhDialog::failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const DhError& e) {
        return e.message();
    } catch (const ApiException& e) {
        if (e.error() == "invalid_credentials") return l10n::tr("dh_account_password_wrong");
        if (e.error() == "key_already_registered") return l10n::tr("s279");
        return l10n::tr("s280");
    } catch (...) {
        return l10n::tr("s280");
    }
}

bool DhDialog::allowBack() {
    return closeRequested();
}

// True lets the surface close. On a step other than Home the request is used up as a step back:
// closing from Verify first leads Home and returns false, and only a second request returns true.
// A running operation refuses both.
bool DhDialog::closeRequested() {
    if (busy_) return false;
    if (step_ == Step::Home) return true;
    back();
    return false;
}

// Unlike closeRequested, which merely permits closing, this closes the surface itself when already
// at Home.
void DhDialog::back() {
    if (busy_) return;
    if (step_ == Step::Home) {
        ui::closeSurface(this);
        return;
    }
    go(Step::Home);
}

// Does not look at busy_, because operations call it while they run. The passwords are emptied
// before rebuild, which would otherwise fill the new fields with them; backupText_, peerKey_ and
// historyKey_ are kept. It also drops message_, so a caller with a line for the new step must set
// it afterwards and rebuild, as cancelPending does.
void DhDialog::go(Step step) {
    clearFocusIn(this);
    password_.clear();
    confirmation_.clear();
    accountPassword_.clear();
    step_ = step;
    // Once the user moved on, an unlock ends at home as one chosen there does.
    if (step != Step::Unlock) openedToUnlock_ = false;
    message_.reset();
    lossAccepted_ = false;
    rebuild();
    scrollToTop();
}

// The action carries copies of the values taken at the click, so the rebuild that run does cannot
// change what is sent. If validation fails, nothing starts and the page keeps its input.
void DhDialog::formAction(Operation action) {
    if (busy_ || form_ == nullptr) return;
    if (!key_flow::validateKeyForm(*form_)) return;
    startOperation(std::move(action));
}

// The returned task is dropped on purpose: a QCoro task starts at once and goes on after its
// handle is gone. Failures still reach the user, because run catches them itself.
void DhDialog::startOperation(Operation action) {
    run(QPointer<DhDialog>(this), std::move(action));
}

// Static and given a QPointer, so it can outlive the dialog, which may be destroyed during the
// await. Only one operation runs at a time: a call made while busy_ is set returns without running
// its action.
QCoro::Task<void> DhDialog::run(QPointer<DhDialog> self, Operation action) {
    if (!self || self->busy_) co_return;
    clearFocusIn(self);
    // Set before the rebuild, whose closing applyBusy reads it to disable the new controls.
    self->busy_ = true;
    self->message_.reset();
    self->rebuild();
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing of the dialog may be touched before this check, which is why the exception is kept
    // in a local until here.
    if (!self) co_return;
    self->busy_ = false;
    // On success message_ is left alone, so a line the operation set itself, as cancelPending
    // does, stays visible. On failure the step and the typed values remain for another try.
    if (failure) self->message_ = failureText(failure);
    self->rebuild();
    if (failure) self->scrollToTop();
}

// Must run inside run, which turns its exceptions into the message line. An empty peer and the
// user's own id are refused before any request is made.
QCoro::Task<void> DhDialog::fetchPeer(QPointer<DhDialog> self) {
    if (!self) co_return;
    const std::shared_ptr<DhController> controller = self->controller_;
    const std::string peer = self->peerId_;
    if (peer.empty() || peer == controller->client().userId()) throw DhError(l10n::tr("s281"), "keys");
    auto fetching = controller->fetchKey(peer);
    const std::optional<std::string> key = co_await std::move(fetching);
    if (self) self->showPeerKey(key);
}

// A missing key throws before any member changes, so a key shown earlier is not replaced by
// nothing.
void DhDialog::showPeerKey(const std::optional<std::string>& key) {
    if (!key) throw DhError(l10n::tr("s282"), "keys");
    peerKey_ = key;
    // The tick vouches for one displayed fingerprint and must not carry over to a newly fetched
    // key.
    compared_ = false;
    rebuild();
}

// Changes the step first, so the user sees the Verify page while the key is being fetched. go and
// run are separate calls, hence the busy check up front: without it the step would change under a
// running operation.
QCoro::Task<void> DhDialog::verifyPeer(QPointer<DhDialog> self) {
    if (!self || self->busy_) co_return;
    self->go(Step::Verify);
    auto running = run(self, [self] { return fetchPeer(self); });
    co_await std::move(running);
}

// The first use of self needs no check: run has just made one and the task starts at once. A
// failing unlock throws from here, so run shows the message and the dialog stays at Unlock.
QCoro::Task<void> DhDialog::unlocking(QPointer<DhDialog> self, std::string password) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto opening = controller->unlock(std::move(password));
    co_await std::move(opening);
    if (!self) co_return;
    // Opened for the unlock, the dialog has done its work once the key is open and no peer needs verifying.
    auto done = [self] {
        if (self->openedToUnlock_) {
            ui::closeSurface(self);
        } else {
            self->go(Step::Home);
        }
    };
    const std::string peer = self->peerId_;
    if (peer.empty()) {
        done();
        co_return;
    }
    // A key was unlocked, no peer changed: a pinned key that the server still publishes stays verified. When
    // the server cannot say, the pin stands too; every send asks the server again.
    if (const std::optional<std::string> pinned = controller->pinnedKey(peer)) {
        // Starts as the pin, so a failed fetch compares as unchanged. With pin A, a server
        // answering A or not at all ends in done(); an answer of B leads to Verify with the
        // changed-key notice; an answer of no key makes showPeerKey throw, and run shows that text
        // on the Verify step.
        std::optional<std::string> published = pinned;
        try {
            auto fetching = controller->fetchKey(peer);
            published = co_await std::move(fetching);
        } catch (const std::exception&) {
        }
        if (!self) co_return;
        if (published == pinned) {
            done();
            co_return;
        }
        // The step comes first, then the key: go rebuilds the page without a message, and
        // showPeerKey rebuilds it with the fetched key and an empty tick.
        self->go(Step::Verify);
        self->showPeerKey(published);
        co_return;
    }
    // The peer's key is fetched within the same busy period.
    self->go(Step::Verify);
    // Awaited directly and not through verifyPeer or run: busy_ is still set by the unlock, so
    // both would return without fetching.
    auto fetching = fetchPeer(self);
    co_await std::move(fetching);
}

QCoro::Task<void> DhDialog::creating(QPointer<DhDialog> self, std::string password) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto making = controller->create(std::move(password));
    co_await std::move(making);
    if (self) self->go(Step::Success);
}

// The backup text is emptied only after success, so a mistyped password does not force the user to
// paste it again. go then clears the password.
QCoro::Task<void> DhDialog::restoring(QPointer<DhDialog> self, std::string backup, std::string password) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto reading = controller->restore(std::move(backup), std::move(password));
    co_await std::move(reading);
    if (!self) co_return;
    self->backupText_.clear();
    self->go(Step::Home);
}

QCoro::Task<void> DhDialog::rotating(QPointer<DhDialog> self, std::string account, std::string password) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto turning = controller->rotate(std::move(account), std::move(password));
    co_await std::move(turning);
    if (self) self->go(Step::Success);
}

// The key is passed in and not read from peerKey_, so what gets pinned is the one whose
// fingerprint was on the page at the click.
QCoro::Task<void> DhDialog::trusting(QPointer<DhDialog> self, std::string key) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto pinning = controller->trust(self->peerId_, std::move(key));
    co_await std::move(pinning);
    if (self) ui::closeSurface(self);
}

QCoro::Task<void> DhDialog::openingHistory(QPointer<DhDialog> self, std::string key, std::string password) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto opening = controller->unlockHistory(std::move(key), std::move(password));
    co_await std::move(opening);
    if (self) ui::closeSurface(self);
}

// The result is also part of a text key: "applied" looks up "key_cancel_applied" and leads to
// Unlock, and other results lead Home. A new result from the controller therefore needs a text of
// its own.
QCoro::Task<void> DhDialog::cancelPending(QPointer<DhDialog> self) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto cancelling = controller->cancelRotation();
    const std::string result = co_await std::move(cancelling);
    if (!self) co_return;
    self->go(result == "applied" ? Step::Unlock : Step::Home);
    // Set after go, which clears message_, and followed by another rebuild to put the line on the
    // page.
    self->message_ = l10n::tr("key_cancel_" + result);
    self->rebuild();
}

QCoro::Task<void> DhDialog::allowingCloud(QPointer<DhDialog> self) {
    const std::shared_ptr<DhController> controller = self->controller_;
    auto allowing = controller->allowCloud(self->peerId_);
    co_await std::move(allowing);
    if (self) ui::closeSurface(self);
}

// The question is asked outside run, so the dialog is not busy while it is open. run tests busy_
// again, in case something else started in the meantime. Nothing is allowed until the answer is
// yes and the dialog still exists.
QCoro::Task<void> DhDialog::askCloud(QPointer<DhDialog> self) {
    if (!self || self->busy_) co_return;
    const QString peer = QString::fromStdString(self->peerId_);
    auto asking = ui::confirm(self, {.title = l10n::tr("s285"),
                                     .text = l10n::tr("s286", {peer}),
                                     .confirmText = l10n::tr("s287"),
                                     .cancelText = l10n::tr("s066")});
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    auto running = run(self, [self] { return allowingCloud(self); });
    co_await std::move(running);
}

// Goes around run, so copying neither disables the page nor rebuilds it. Qt's clipboard is used
// only when no platform clipboard is registered, not when writing to that one fails. After the
// await the dialog is not touched, so self needs no second check.
QCoro::Task<void> DhDialog::copyBackup(QPointer<DhDialog> self) {
    if (!self) co_return;
    const std::string text = self->controller_->backup();
    if (const auto clipboard = platformServices().get<platform::Clipboard>(platform::keys::kClipboard)) {
        try {
            auto writing = clipboard->writeText(text);
            co_await std::move(writing);
        } catch (const std::exception&) {
            // No message on this step: the text stays on screen to be selected by hand.
        }
        co_return;
    }
    QApplication::clipboard()->setText(QString::fromStdString(text));
}

void DhDialog::scrollToTop() {
    if (scroll_ != nullptr) scroll_->verticalScrollBar()->setValue(0);
}

// The primary has a condition of its own: on Rotate with the box unticked, the end of an operation
// enables the fields again but leaves the button disabled. The pointers are guarded because a
// listed widget may already be destroyed.
void DhDialog::applyBusy() {
    setBusy(busy_);
    for (const QPointer<QWidget>& control : controls_) {
        if (control) control->setEnabled(!busy_);
    }
    primaryButton()->setEnabled(!busy_ && primaryEnabled_);
}

bool DhDialog::eventFilter(QObject* watched, QEvent* event) {
    // A checkbox's wrapped text ticks its box as the box's own text would.
    if (event->type() == QEvent::MouseButtonRelease) {
        // Gives null for a watched object without the property, which then just goes on to the
        // base class. The enabled check makes the text follow the busy state too, though only the
        // box is listed in controls_.
        auto* box = watched->property("tavikCheckBox").value<QCheckBox*>();
        if (box != nullptr && box->isEnabled()) box->toggle();
    }
    return KeyFlowFrame::eventFilter(watched, event);
}

// A null text means that the key is looked up as it is; callers pass a text when it needs
// arguments. The object name comes from the key in both cases, so it does not change with the
// language.
QLabel* DhDialog::paragraph(const char* key, const QString& text) {
    QLabel* label = ui::plainLabel(text.isNull() ? l10n::tr(key) : text, ui::TextStyle::BodyMedium,
                                   column_->parentWidget());
    label->setObjectName(QStringLiteral("dh.") + QLatin1String(key));
    column_->addWidget(label);
    return label;
}

QPushButton* DhDialog::button(const char* key, const QString& text, std::function<void()> onClick) {
    QPushButton* b = ui::makeButton(ui::ButtonVariant::Outlined, text, column_->parentWidget());
    b->setObjectName(QStringLiteral("dh.") + QLatin1String(key));
    b->setAccessibleName(text);
    // In a dialog, an auto-default button could be pressed by Enter typed in a field.
    b->setAutoDefault(false);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(b, &QPushButton::clicked, this, [this, onClick = std::move(onClick)] {
        if (!busy_) onClick();
    });
    column_->addWidget(b);
    controls_.emplace_back(b);
    return b;
}

// value must point to something that outlives the field, in practice a member of the dialog,
// because the field writes each change through it. This is what lets a rebuild restore half-typed
// input.
ui::TextField* DhDialog::secret(const char* labelKey, QString* value, bool confirm, bool strong) {
    auto* field = new KeyPasswordField(l10n::tr(labelKey), column_->parentWidget());
    field->setObjectName(QStringLiteral("dh.field.") + QLatin1String(labelKey));
    field->setText(*value);
    connect(field->lineEdit(), &QLineEdit::textChanged, this,
            [value](const QString& text) { *value = text; });
    // Runs at validation, so confirm compares with password_ as it stands then, not as it was when
    // the field was built. For a strong field, 11 code points fail and 12 pass. The three refusals
    // share one text.
    form_->add(field, [this, confirm, strong](const QString& text) -> std::optional<QString> {
        if (text.isEmpty()) return l10n::tr("s293");
        if (strong && codePoints(text) < kMinPasswordCodePoints) return l10n::tr("s293");
        if (confirm && text != password_) return l10n::tr("s293");
        return std::nullopt;
    });
    column_->addWidget(field);
    controls_.emplace_back(field);
    return field;
}

// A key that cannot be read is shown as a dash. An exception leaving here would stop rebuild
// halfway, before the later controls and applyBusy.
QWidget* DhDialog::fingerprint(const std::string& publicKey, const char* name) {
    QString text;
    try {
        text = QString::fromStdString(dh_helpers::publicFingerprint(publicKey));
    } catch (const std::exception&) {
        text = QStringLiteral("—");
    }
    auto* token = new SelectableToken(text, kFingerprintPixels, column_->parentWidget());
    token->setObjectName(QLatin1String(name));
    column_->addWidget(token);
    return token;
}

// As in secret(), value must outlive the row. The box is set before the signal is connected, so
// restoring a tick does not touch primaryEnabled_; the step must pass the same value to primary()
// to keep the button in line with the box.
QCheckBox* DhDialog::checkbox(const char* key, bool* value) {
    auto* row = new QWidget(column_->parentWidget());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kS);
    auto* box = new QCheckBox(row);
    // Only the box itself: its text is the wrapping label beside it.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    box->setObjectName(QStringLiteral("dh.") + QLatin1String(key));
    box->setAccessibleName(l10n::tr(key));
    box->setChecked(*value);
    QLabel* text = ui::plainLabel(l10n::tr(key), ui::TextStyle::BodyMedium, row);
    text->setProperty("tavikCheckBox", QVariant::fromValue(box));
    text->installEventFilter(this);
    layout->addWidget(box, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    connect(box, &QCheckBox::toggled, this, [this, value](bool checked) {
        *value = checked;
        // The primary button of these steps follows the box.
        primaryEnabled_ = checked;
        applyBusy();
    });
    column_->addWidget(row);
    controls_.emplace_back(box);
    return box;
}

// Only records the enabled state; the button takes it in applyBusy at the end of rebuild.
void DhDialog::primary(const char* key, std::function<void()> action, bool enabled) {
    setPrimaryLabel(l10n::tr(key));
    primaryAction_ = std::move(action);
    primaryEnabled_ = enabled;
}

// Builds the whole page anew, so a change to a member shows only after a call to this. Input that
// must survive has to live in a member, not in a widget.
void DhDialog::rebuild() {
    setTitle(l10n::tr("s087"));
    // What the last step left must go before the switch: Home, for one, sets no primary and would
    // otherwise keep the previous step's label and action.
    controls_.clear();
    primaryAction_ = nullptr;
    primaryEnabled_ = true;
    setPrimaryLabel(std::nullopt);
    column_ = scrollingColumn();
    scroll_ = qobject_cast<QScrollArea*>(body());
    QWidget* holder = column_->parentWidget();
    // Made before the switch because secret() and the Restore step register their validators with
    // it. A new form per build keeps validators of replaced fields out of the check.
    form_ = new KeyForm(holder);
    if (message_) {
        QLabel* line = ui::plainLabel(*message_, ui::TextStyle::BodyMedium, holder, "error");
        line->setObjectName(QStringLiteral("dhMessage"));
        column_->addWidget(line);
    }

    DhController& c = *controller_;
    // Closures that start a coroutine take this by value, as the coroutine may still run when the
    // dialog is gone.
    const QPointer<DhDialog> self(this);
    const bool unlocked = c.identity().has_value();
    const QString peer = QString::fromStdString(peerId_);
    const QString user = QString::fromStdString(c.client().userId());
    auto goTo = [this](Step step) { return [this, step] { go(step); }; };
    auto cancelRotation = [this, self] { startOperation([self] { return cancelPending(self); }); };
    auto verify = [self] { verifyPeer(self); };

    switch (step_) {
        case Step::Home:
            paragraph("dh_identity_explanation");
            // While a rotation is pending, it can only be continued or cancelled from here;
            // unlocking, creating and restoring are not offered.
            if (c.rotationPending()) {
                paragraph("dh_rotation_pending");
                button("dh_rotate_title", l10n::tr("dh_rotate_title"), goTo(Step::Rotate));
                button("key_cancel_rotation", l10n::tr("key_cancel_rotation"), cancelRotation);
            } else {
                if (!unlocked && c.hasVault()) button("s295", l10n::tr("s295"), goTo(Step::Unlock));
                // Creating is offered only to an account with neither a vault here nor a
                // requirement to use DH. If DH is required but no vault is present, the user is
                // left with restoring or rotating.
                if (!unlocked && !c.hasVault() && !c.requiresDh())
                    button("s294", l10n::tr("s294"), goTo(Step::Create));
                button("s297", l10n::tr("s297"), goTo(Step::Restore));
                if (unlocked) {
                    paragraph("s298", l10n::tr("s298", {user}));
                    if (const auto own = c.ownPublic()) fingerprint(*own, "own-fingerprint");
                    button("s303", l10n::tr("s303"), verify);
                    button("s299", l10n::tr("s299"), goTo(Step::Backup));
                }
                button("dh_rotate_title", l10n::tr("dh_rotate_title"), goTo(Step::Rotate));
            }
            if (!c.archivedVaults().empty())
                button("key_history", l10n::tr("key_history"), goTo(Step::History));
            // The offer needs an old conversation, an account that requires DH, and a peer for
            // whom the cloud mode is possible but not yet allowed.
            if (legacyConversation_ && c.requiresDh() && c.canUseCloud(peerId_) && !c.cloudAllowed(peerId_))
                button("s288", l10n::tr("s288", {peer}), [self] { askCloud(self); });
            break;
        case Step::Unlock:
            paragraph("s291");
            if (c.rotationPending()) {
                paragraph("dh_rotation_pending");
                button("key_cancel_rotation", l10n::tr("key_cancel_rotation"), cancelRotation);
            } else {
                secret("s290", &password_);
                primary("s295", [this, self] {
                    // The capture is evaluated at the click, so it takes the password typed by
                    // then and not the empty one from when the page was built.
                    formAction(
                        [self, password = password_.toStdString()] { return unlocking(self, password); });
                });
            }
            button("dh_rotate_title", l10n::tr("dh_rotate_title"), goTo(Step::Rotate));
            break;
        case Step::Create:
            paragraph("s291");
            secret("s290", &password_, false, true);
            secret("s292", &confirmation_, true);
            primary("s294", [this, self] {
                formAction([self, password = password_.toStdString()] { return creating(self, password); });
            });
            break;
        case Step::Restore: {
            auto* field = new ui::TextField(l10n::tr("s296"), holder);
            field->setObjectName(QStringLiteral("dh.field.s296"));
            field->lineEdit()->setPlaceholderText(QStringLiteral("tavik-dh-backup-v1:…"));
            field->setText(backupText_);
            connect(field->lineEdit(), &QLineEdit::textChanged, this,
                    [this](const QString& text) { backupText_ = text; });
            form_->add(field, [](const QString& text) -> std::optional<QString> {
                // The length is passed explicitly, so the prefix need not end in a null character.
                if (!text.startsWith(QLatin1String(dh_backup::kPrefix.data(),
                                                   static_cast<qsizetype>(dh_backup::kPrefix.size()))))
                    return l10n::tr("s145");
                return std::nullopt;
            });
            column_->addWidget(field);
            controls_.emplace_back(field);
            secret("s290", &password_);
            primary("s297", [this, self] {
                // Trimming removes spaces after a pasted backup, which the prefix check lets
                // through.
                formAction(
                    [self, backup = backupText_.trimmed().toStdString(), password = password_.toStdString()] {
                        return restoring(self, backup, password);
                    });
            });
            break;
        }
        case Step::Rotate:
            paragraph("dh_rotate_warning");
            if (c.rotationPending()) {
                paragraph("dh_rotation_pending");
                button("key_cancel_rotation", l10n::tr("key_cancel_rotation"), cancelRotation);
            }
            secret("dh_account_password", &accountPassword_);
            secret("dh_new_password", &password_, false, true);
            secret("s292", &confirmation_, true);
            checkbox("dh_loss_accept", &lossAccepted_);
            // Passing lossAccepted_ keeps button and tick in agreement after a rebuild, for
            // instance when a wrong account password brings the page back with the box still
            // ticked.
            primary(
                "dh_rotate_confirm",
                [this, self] {
                    formAction(
                        [self, account = accountPassword_.toStdString(), password = password_.toStdString()] {
                            return rotating(self, account, password);
                        });
                },
                lossAccepted_);
            break;
        case Step::Verify:
            paragraph("s302", l10n::tr("s302", {peer}));
            paragraph("s298", l10n::tr("s298", {user}));
            if (const auto own = c.ownPublic()) fingerprint(*own, "own-fingerprint");
            button("s303", l10n::tr("s303"),
                   [this, self] { startOperation([self] { return fetchPeer(self); }); });
            // Until a key has been fetched there is nothing to compare, so the step has neither a
            // box nor a primary button.
            if (peerKey_) {
                const std::optional<std::string> pinned = c.pinnedKey(peerId_);
                if (pinned && *pinned != *peerKey_) paragraph("dh_peer_changed");
                fingerprint(*peerKey_, "peer-fingerprint");
                paragraph("s304");
                checkbox("s305", &compared_);
                primary(
                    "s306",
                    [this, self, key = *peerKey_] {
                        formAction([self, key] { return trusting(self, key); });
                    },
                    compared_);
            }
            break;
        case Step::Backup: {
            paragraph("s300");
            auto* text = new SelectableToken(QString::fromStdString(c.backup()), kFingerprintPixels, holder);
            text->setObjectName(QStringLiteral("dh-backup"));
            column_->addWidget(text);
            primary("s301", [self] { copyBackup(self); });
            break;
        }
        case Step::History: {
            paragraph("key_history_help");
            const std::vector<boost::json::object> archived = c.archivedVaults();
            // Leaves only the help text; the break still reaches the closing stretch and
            // applyBusy.
            if (archived.empty()) break;
            auto* choice = new QComboBox(holder);
            choice->setObjectName(QStringLiteral("dh.history"));
            ui::setOutlined(choice);
            choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            choice->setMinimumContentsLength(16);
            choice->view()->setTextElideMode(Qt::ElideRight);
            for (const auto& vault : archived) {
                const std::string key = json::stringOf(vault, "public_key");
                QString shown;
                try {
                    shown = QString::fromStdString(dh_helpers::publicFingerprint(key));
                } catch (const std::exception&) {
                    shown = QString::fromStdString(key);
                }
                // The fingerprint is for the eye, while the item's data holds the full key that
                // unlockHistory needs. A key without a readable fingerprint is listed by its own
                // text.
                choice->addItem(shown, QString::fromStdString(key));
            }
            // Filled only once, so the user's choice survives the rebuilds around a failed
            // attempt.
            if (!historyKey_) historyKey_ = json::stringOf(archived.front(), "public_key");
            const int at = choice->findData(QString::fromStdString(*historyKey_));
            choice->setCurrentIndex(at < 0 ? 0 : at);
            // Connected after the list is filled and the index set: the first addItem already
            // selects an entry, and with the signal connected that would overwrite the remembered
            // choice.
            connect(choice, &QComboBox::currentIndexChanged, this,
                    [this, choice](int) { historyKey_ = choice->currentData().toString().toStdString(); });
            column_->addWidget(choice);
            controls_.emplace_back(choice);
            secret("s290", &password_);
            primary("s295", [this, self] {
                formAction(
                    [self, key = historyKey_.value_or(std::string()), password = password_.toStdString()] {
                        return openingHistory(self, key, password);
                    });
            });
            break;
        }
        case Step::Success:
            paragraph("key_success");
            if (const auto own = c.ownPublic()) fingerprint(*own, "own-fingerprint");
            button("s299", l10n::tr("s299"), goTo(Step::Backup));
            // Without a peer there is nobody to verify, so the button is shown but stays disabled.
            primary("s303", verify, !peerId_.empty());
            break;
    }
    column_->addStretch(1);
    // Must come last, since it acts on the controls_ and primaryEnabled_ that the step has just
    // filled in.
    applyBusy();
}

namespace dh_dialog {

// The dialog is made without a parent and handed to showKeyFlow; the task returned here ends when
// that one does.
QCoro::Task<void> showDhDialog(QWidget* context, std::shared_ptr<DhController> controller, std::string peerId,
                               bool legacyConversation, std::string initialAction) {
    auto* dialog = new DhDialog(std::move(controller), std::move(peerId), legacyConversation, initialAction);
    auto showing = key_flow::showKeyFlow(context, dialog);
    co_await std::move(showing);
}

}  // namespace dh_dialog
}  // namespace tavik
