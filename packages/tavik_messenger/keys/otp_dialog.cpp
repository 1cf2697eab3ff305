/*
 * Shows the stored one-time pads that one chat peer can use and lets the user import, open,
 * select, query or lock them. rebuild() draws either the pad list or a password form from the
 * member state, so handlers change a member and then call rebuild() instead of touching widgets.
 * Work that has to wait goes through startOperation() into run(), which holds busy_ for its whole
 * length, awaits the operation, lets the controller book rows and shows a failure as message_. The
 * coroutines take a QPointer because the dialog can be destroyed while they are suspended, and
 * they test it before touching the dialog again.
 */
#include "tavik_messenger/keys/otp_dialog.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "message_pipeline/core/async/worker.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/secure_bytes.h"
#include "message_pipeline/core/utf8.h"
#include "platform/file_pickers.h"
#include "platform/platform_error.h"
#include "tavik_messenger/desktop/platform_services.h"
#include "tavik_messenger/keys/key_flow.h"
#include "tavik_messenger/keys/key_flow_close_guard.h"
#include "tavik_messenger/keys/key_form.h"
#include "tavik_messenger/keys/key_password_field.h"
#include "tavik_messenger/keys/otp_controller.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/divider.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/outlined_line_edit.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

namespace bj = boost::json;

// Applies to imports only and counts code points, not UTF-16 units; unlocking a stored pad asks
// for no more than a non-empty password.
constexpr int kMinImportCodePoints = 12;

// Acts only when the focused widget lies below root, so focus elsewhere in the application is left
// alone. Called before the form gives way to the list.
void clearFocusIn(QWidget* root) {
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && root->isAncestorOf(focused)) focused->clearFocus();
}

// Overwrites the bytes before clear(), since clear() alone only resets the length and leaves the
// old contents in the buffer.
void wipe(std::string& text) {
    secureWipe(text.data(), text.size());
    text.clear();
}

// The id follows the label because labels need not be unique: label "Lab" with id "p1" reads "Lab
// · p1".
QString titleOf(const bj::object& record, const std::string& padId) {
    return QString::fromStdString(json::stringOf(record, "label")) + QStringLiteral(" · ") +
           QString::fromStdString(padId);
}

// A missing or mistyped list gives an empty result, which makes rebuild() leave the pad out
// instead of failing.
std::vector<std::string> usersOf(const bj::object& record) {
    std::vector<std::string> users;
    if (const bj::value* list = record.if_contains("users"); list != nullptr && list->is_array()) {
        for (const bj::value& user : list->get_array()) {
            if (user.is_string()) users.emplace_back(user.get_string());
        }
    }
    return users;
}

// Keeps "the server gave no count" apart from a real zero: an empty optional shows a dash, a
// stored 0 shows 0.
l10n::Arg countOrDash(const std::optional<std::int64_t>& value) {
    if (value) return l10n::Arg(*value);
    return l10n::Arg(std::string("–"));
}

}  // namespace

// The close guard asks closeRequested() before the surface goes away, so closing follows the same
// rules as the back button. Texts are translated while the widgets are built, which is why a
// language change has to rebuild them all.
OtpDialog::OtpDialog(std::shared_ptr<OtpController> controller, std::string chatId, std::string peerId,
                     QWidget* parent)
    : KeyFlowFrame(parent),
      controller_(std::move(controller)),
      chatId_(std::move(chatId)),
      peerId_(std::move(peerId)) {
    setObjectName(QStringLiteral("otpDialog"));
    new KeyFlowCloseGuard(this, [this] { return closeRequested(); });
    connect(this, &KeyFlowFrame::backClicked, this, [this] { back(); });
    connect(this, &KeyFlowFrame::primaryClicked, this, [this] { primary(); });
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, [this] { rebuild(); });
    rebuild();
}

OtpDialog::~OtpDialog() {
    forgetFile();
}

bool OtpDialog::allowBack() {
    return closeRequested();
}

// Returns true only from the idle list. In the form a close request counts as one step back: it
// returns to the list and the surface stays open, so a second request is needed to close it. While
// an operation runs the request is refused and has no effect.
bool OtpDialog::closeRequested() {
    if (busy_) return false;
    if (!inForm()) return true;
    back();
    return false;
}

// Leaves the form for the list, or closes the surface when the list is already showing. The old
// message is dropped first, so that the list doesn't show an error that belonged to the form.
void OtpDialog::back() {
    if (busy_) return;
    if (!inForm()) {
        ui::closeSurface(this);
        return;
    }
    clearFocusIn(this);
    message_.reset();
    toList();
}

// Clears everything that selects or fills the form, then redraws. message_ is left alone; callers
// that want it gone reset it themselves.
void OtpDialog::toList() {
    padId_.reset();
    forgetFile();
    password_.clear();
    rebuild();
}

// Must run before file_ is replaced or dropped, because resetting the optional by itself would
// free the bytes without overwriting them. Does nothing when no file is held.
void OtpDialog::forgetFile() {
    // The file holds the pad material in the clear.
    if (file_) wipe(file_->bytes);
    file_.reset();
}

// The returned task is dropped on purpose: a QCoro task starts at once and keeps running without
// its handle. run() catches what the operation throws, so no failure is lost with the handle.
void OtpDialog::startOperation(Operation action) {
    run(QPointer<OtpDialog>(this), std::move(action));
}

// The one place where busy_ is set and cleared; a call made while busy_ is set returns without
// running the action. `action` is a by-value parameter, so it and its captures live in the
// coroutine frame until the operation has ended.
QCoro::Task<void> OtpDialog::run(QPointer<OtpDialog> self, Operation action) {
    if (!self || self->busy_) co_return;
    self->busy_ = true;
    self->message_.reset();
    self->rebuild();
    // Own reference, taken while the dialog is known to exist: observe() below is still called if
    // the dialog has gone in the meantime.
    const std::shared_ptr<OtpController> controller = self->controller_;
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await std::move(running);
        // Rows of stored messages of a pad opened just now are booked at once.
        auto observing = controller->observe();
        co_await std::move(observing);
    } catch (...) {
        // Only stored here, so that success and failure both pass the check that the dialog still
        // exists before any member is written. If the action throws, observe() is skipped.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const StateError& e) {
            // The text of a StateError is shown as it stands, which is why readPadFile() is given
            // an already translated sentence to throw. Other exceptions fall back to one general
            // message.
            self->message_ = QString::fromStdString(e.what());
        } catch (...) {
            self->message_ = l10n::tr("s125");
        }
    }
    // Cleared before the rebuild, because rebuild() ends in applyBusy() and would otherwise leave
    // the new controls disabled.
    self->busy_ = false;
    self->rebuild();
}

// Leads from the list to the import form by filling file_; nothing is stored until the user
// submits a password.
QCoro::Task<void> OtpDialog::pickFile(QPointer<OtpDialog> self) {
    const auto pickers = platformServices().get<platform::FilePickers>(platform::keys::kFilePickers);
    if (!pickers) throw platform::UnsupportedError("no file pickers");
    platform::OpenFileRequest request;
    request.title = l10n::tr("s129").toStdString();
    auto picking = pickers->openFiles(std::move(request));
    const std::vector<std::string> paths = co_await std::move(picking);
    // Cancelling the picker is not an error: the list stays as it was.
    if (paths.empty()) co_return;
    auto reading = otp_dialog::readPadFile(paths.front(), l10n::tr("s130"));
    std::string bytes = co_await std::move(reading);
    // With the dialog gone nobody takes over the bytes, so they are wiped here instead of being
    // freed with their contents.
    if (!self) {
        wipe(bytes);
        co_return;
    }
    // Wipes a previously held file before the assignment replaces it. The password is emptied too,
    // so the new form starts blank.
    self->forgetFile();
    self->file_ = PickedFile{QFileInfo(QString::fromStdString(paths.front())).fileName().toStdString(),
                             std::move(bytes)};
    self->password_.clear();
    self->rebuild();
}

// Imports when a file is given and otherwise unlocks the stored pad. On failure the exception
// leaves before toList(), so file_, padId_ and password_ survive and the form can be submitted
// again.
QCoro::Task<void> OtpDialog::submit(QPointer<OtpDialog> self, std::optional<std::string> padId,
                                    std::optional<PickedFile> file, std::string password) {
    // self is used without a check because a QCoro task runs synchronously up to its first
    // suspension, and run() has just tested it.
    const std::shared_ptr<OtpController> controller = self->controller_;
    if (file) {
        // A pad file is tens of megabytes: the UTF-8 check runs beside the event loop.
        auto checking =
            async::runOnWorker([text = std::string_view(file->bytes)] { return utf8::isValid(text); });
        const bool valid = co_await std::move(checking);
        if (!valid) {
            wipe(file->bytes);
            throw FormatError("Invalid UTF-8");
        }
        auto importing = controller->importPad(std::move(file->bytes), std::move(password), file->name);
        co_await std::move(importing);
    } else {
        auto unlocking = controller->unlock(padId.value_or(std::string()), std::move(password));
        co_await std::move(unlocking);
    }
    if (!self) co_return;
    // Redraws the list while busy_ is still set, so its controls stay disabled until run() has
    // finished observe() and rebuilds once more.
    clearFocusIn(self);
    self->toList();
}

QCoro::Task<void> OtpDialog::selecting(QPointer<OtpDialog> self, std::string padId) {
    auto choosing = self->controller_->select(self->chatId_, self->peerId_, std::move(padId));
    co_await std::move(choosing);
}

QCoro::Task<void> OtpDialog::refreshing(QPointer<OtpDialog> self, std::string padId) {
    auto asking = self->controller_->refreshStatus(self->chatId_, std::move(padId));
    co_await std::move(asking);
}

// Reads the state at the moment of the click and hands copies to the operation, so later changes
// to the members don't reach it. Does nothing in the list, while busy, or when the form's
// validation fails.
void OtpDialog::primary() {
    if (busy_ || !inForm() || form_ == nullptr) return;
    if (!key_flow::validateKeyForm(*form_)) return;
    const QPointer<OtpDialog> self(this);
    // The form keeps the chosen file for a retry: the import gets a copy of its bytes.
    std::optional<PickedFile> file = file_;
    startOperation(
        [self, padId = padId_, file = std::move(file), password = password_.toStdString()]() mutable {
            // Moves the captures out, hence the mutable lambda: this action can be called only
            // once.
            return submit(self, padId, std::move(file), std::move(password));
        });
}

// Has to follow each change of controls_, since new widgets start enabled. Entries are QPointers,
// so a widget that has been destroyed is skipped.
void OtpDialog::applyBusy() {
    setBusy(busy_);
    for (const QPointer<QWidget>& control : controls_) {
        if (control) control->setEnabled(!busy_);
    }
}

// Appends one pad's block to column_. The peer must be among the record's users, which rebuild()
// checks before calling; the position found below is used as a direction and would be out of range
// otherwise.
void OtpDialog::addPad(const std::string& padId, const bj::object& record) {
    QWidget* holder = column_->parentWidget();
    QFrame* line = ui::makeDivider(holder);
    line->setObjectName(QStringLiteral("otpDivider"));
    column_->addWidget(line);

    auto* block = new QWidget(holder);
    block->setObjectName(QStringLiteral("otpPad.") + QString::fromStdString(padId));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ui::spacing::kXs);
    QLabel* title = ui::plainLabel(titleOf(record, padId), ui::TextStyle::TitleMedium, block);
    title->setObjectName(QStringLiteral("otpTitle"));
    layout->addWidget(title);

    const OtpController& c = *controller_;
    // A missing or non-integer count reads as 0 rows, because as_int64() would throw on another
    // type.
    const std::int64_t rows =
        record.contains("rows") && record.at("rows").is_int64() ? record.at("rows").as_int64() : 0;
    auto line_ = [&](const QString& text, const char* name) {
        QLabel* label = ui::plainLabel(text, ui::TextStyle::BodyMedium, block, "muted");
        label->setObjectName(QLatin1String(name));
        layout->addWidget(label);
    };
    line_(l10n::tr("s131", {rows}), "otpRows");
    // selected() returns an optional; an empty one never equals padId, so a chat without a
    // selection shows the "s133" text.
    line_(l10n::tr(c.selected(chatId_) == padId ? "s132" : "s133"), "otpSelected");
    line_(l10n::tr(c.unlocked().contains(padId) ? "s134" : "s135"), "otpOpened");
    if (const auto status = c.status().find(padId); status != c.status().end()) {
        const OtpPadStatus& s = status->second;
        // Ownership is tested first, as it is the more specific answer: a pad with both flags set
        // shows "writer_this", one with only writerRegistered shows "writer_other".
        const char* writer = s.writerOwned        ? "writer_this"
                             : s.writerRegistered ? "writer_other"
                                                  : "writer_new";
        line_(l10n::tr("s136", {countOrDash(s.remaining), countOrDash(s.used), l10n::tr(writer)}),
              "otpStatusLine");
    }
    const std::vector<std::string> users = usersOf(record);
    const auto peerAt = std::find(users.begin(), users.end(), peerId_);
    // The peer's position in the user list is the direction asked for: in the list ["a", "b"],
    // peer "b" gives 1. The figures below therefore concern that one direction, not the whole pad.
    const int direction = static_cast<int>(peerAt - users.begin());
    const int received = c.received(padId, direction);
    const std::int64_t highWater = c.highWater(padId, direction);
    line_(l10n::tr("s137", {rows - received, received, highWater, highWater - received - 1,
                            c.gaps(padId, direction)}),
          "otpRowsLine");

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(ui::spacing::kS);
    const QPointer<OtpDialog> self(this);
    // Adds a button and registers it in controls_, so that applyBusy() can disable it. The busy_
    // test at click time backs that up for a click that still arrives during an operation.
    auto add = [&](const char* key, const char* name, std::function<void()> onClick) {
        QPushButton* b = ui::makeButton(ui::ButtonVariant::Text, l10n::tr(key), block);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, onClick = std::move(onClick)] {
            if (!busy_) onClick();
        });
        buttons->addWidget(b);
        controls_.emplace_back(b);
    };
    // padId is captured by copy, because the parameter refers to a temporary string in rebuild()
    // that is gone before the click. Dropping any held file makes the form unlock this pad, since
    // file_ takes precedence over padId_.
    add("s057", "otpOpen", [this, padId] {
        padId_ = padId;
        forgetFile();
        message_.reset();
        password_.clear();
        rebuild();
    });
    add("s138", "otpSelect",
        [this, self, padId] { startOperation([self, padId] { return selecting(self, padId); }); });
    add("s139", "otpStatus",
        [this, self, padId] { startOperation([self, padId] { return refreshing(self, padId); }); });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    column_->addWidget(block);
}

// Builds the whole content anew. controls_ is emptied first so that it lists only widgets of the
// current content, and applyBusy() comes last so that those take on the current busy state.
void OtpDialog::rebuild() {
    setTitle(l10n::tr("s086"));
    controls_.clear();
    column_ = scrollingColumn();
    QWidget* holder = column_->parentWidget();
    form_ = new KeyForm(holder);
    if (message_) {
        QLabel* line = ui::plainLabel(*message_, ui::TextStyle::BodyMedium, holder, "error");
        line->setObjectName(QStringLiteral("otpMessage"));
        column_->addWidget(line);
    }

    if (inForm()) {
        QString title;
        if (file_) {
            title = QString::fromStdString(file_->name);
        } else {
            const bj::object& pads = controller_->pads();
            // The pad may have no usable record; the title then falls back to the bare id.
            const bj::value* record = pads.if_contains(*padId_);
            title = record != nullptr && record->is_object() ? titleOf(record->get_object(), *padId_)
                                                             : QString::fromStdString(*padId_);
        }
        QLabel* name = ui::plainLabel(title, ui::TextStyle::TitleMedium, holder);
        name->setObjectName(QStringLiteral("otpFormTitle"));
        column_->addWidget(name);
        QLabel* help = ui::plainLabel(l10n::tr("s128"), ui::TextStyle::BodyMedium, holder);
        help->setObjectName(QStringLiteral("otpHelp"));
        column_->addWidget(help);
        auto* field = new KeyPasswordField(l10n::tr("s127"), holder);
        field->setObjectName(QStringLiteral("otpPassword"));
        // Typed text lives in password_, so it survives rebuilds such as those at the start and
        // end of a failed attempt. It is set before the signal is connected and so doesn't write
        // itself back.
        field->setText(password_);
        connect(field->lineEdit(), &QLineEdit::textChanged, this,
                [this](const QString& text) { password_ = text; });
        const bool importing = file_.has_value();
        form_->add(field, [importing](const QString& text) -> std::optional<QString> {
            if (text.isEmpty()) return l10n::tr("s293");
            // toUcs4() counts a surrogate pair as one: six emoji outside the basic plane are 12
            // UTF-16 units but 6 code points, and are refused for an import.
            if (importing && text.toUcs4().size() < kMinImportCodePoints) return l10n::tr("s293");
            return std::nullopt;
        });
        column_->addWidget(field);
        controls_.emplace_back(field);
        setPrimaryLabel(l10n::tr(importing ? "s129" : "s057"));
    } else {
        setPrimaryLabel(std::nullopt);
        QLabel* intro = ui::plainLabel(l10n::tr("s126"), ui::TextStyle::BodyMedium, holder);
        intro->setObjectName(QStringLiteral("otpIntro"));
        column_->addWidget(intro);
        QPushButton* pick = ui::makeButton(ui::ButtonVariant::Outlined, l10n::tr("s129"), holder);
        pick->setObjectName(QStringLiteral("otpPick"));
        pick->setIcon(ui::icon("folder_open", ui::currentTheme().colors.primary));
        pick->setAutoDefault(false);
        const QPointer<OtpDialog> self(this);
        connect(pick, &QPushButton::clicked, this, [this, self] {
            // Captures the guarded pointer for the coroutine, which may outlive the dialog; the
            // connection itself ends with the dialog.
            if (!busy_) startOperation([self] { return pickFile(self); });
        });
        column_->addWidget(pick, 0, Qt::AlignLeft);
        controls_.emplace_back(pick);

        for (const auto& [id, value] : controller_->pads()) {
            if (!value.is_object()) continue;
            const std::vector<std::string> users = usersOf(value.get_object());
            // Pads not shared with this peer are left out, as select() would refuse them for this
            // chat.
            if (std::find(users.begin(), users.end(), peerId_) == users.end()) continue;
            addPad(std::string(id), value.get_object());
        }

        QPushButton* lock = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s140"), holder);
        lock->setObjectName(QStringLiteral("otpLock"));
        lock->setAutoDefault(false);
        connect(lock, &QPushButton::clicked, this, [this] {
            if (busy_) return;
            // Synchronous, so it needs no startOperation(); the rebuild makes the pads show as no
            // longer opened.
            controller_->lock();
            rebuild();
        });
        column_->addWidget(lock, 0, Qt::AlignLeft);
        controls_.emplace_back(lock);
    }
    column_->addStretch(1);
    applyBusy();
}

namespace otp_dialog {

// Returns the whole file or throws: StateError with the given text when it is over the limit,
// FormatError when it can't be read. The reading happens on a worker, so the event loop stays
// free.
QCoro::Task<std::string> readPadFile(std::string path, QString tooLong) {
    const QString file = QString::fromStdString(path);
    // Cheap early refusal before the large buffer is allocated. A missing file reports size 0,
    // passes here and fails at open().
    if (QFileInfo(file).size() > OtpDialog::kMaxFileBytes) throw StateError(tooLong.toStdString());
    auto reading = async::runOnWorker([file]() -> std::optional<std::string> {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly)) throw FormatError("Unreadable file");
        // At most one byte past the limit: a file that grew after the size check is refused too.
        std::string bytes(static_cast<std::size_t>(OtpDialog::kMaxFileBytes) + 1, '\0');
        std::size_t total = 0;
        // read() may deliver less than asked, so the loop goes on until end of file (0) or a full
        // buffer. A file of exactly kMaxFileBytes leaves one byte unused and passes; a longer one
        // fills the buffer and is refused below.
        while (total < bytes.size()) {
            const qint64 got = in.read(bytes.data() + total, static_cast<qint64>(bytes.size() - total));
            if (got < 0) {
                secureWipe(bytes.data(), total);
                throw FormatError("Unreadable file");
            }
            if (got == 0) break;
            total += static_cast<std::size_t>(got);
        }
        if (total > static_cast<std::size_t>(OtpDialog::kMaxFileBytes)) {
            secureWipe(bytes.data(), total);
            // An empty optional stands for "too long" and is turned into the same StateError as
            // the early check once the worker has returned.
            return std::nullopt;
        }
        bytes.resize(total);
        return bytes;
    });
    std::optional<std::string> bytes = co_await std::move(reading);
    if (!bytes) throw StateError(tooLong.toStdString());
    co_return std::move(*bytes);
}

// Completes when showKeyFlow() does, so a caller can await the end of the dialog. The dialog
// shares ownership of the controller.
QCoro::Task<void> showOtpDialog(QWidget* context, std::shared_ptr<OtpController> controller,
                                std::string chatId, std::string peerId) {
    auto* dialog = new OtpDialog(std::move(controller), std::move(chatId), std::move(peerId));
    auto showing = key_flow::showKeyFlow(context, dialog);
    co_await std::move(showing);
}

}  // namespace otp_dialog
}  // namespace tavik
