/*
 * Drives a file message through two coroutines: awaitDecode gets the descriptor, runLoad
 * downloads, opens and exports the file. refresh() starts the first whenever the cache key, made
 * of key state and message, has changed, and drops the old results. Both coroutines store what
 * they get in the bubble's fields and call rebuild(), which replaces all child widgets with new
 * ones built from those fields. They are static and hold the bubble through a QPointer, because it
 * can be destroyed while they are suspended; after a co_await they must check it before touching a
 * field.
 */
#include "tavik_messenger/attachments/file_bubble.h"

#include <qcoro/qcorofuture.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "message_pipeline/attachments/file_attachment.h"
#include "message_pipeline/client/ports.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "tavik_messenger/attachments/attachment_image.h"
#include "tavik_messenger/attachments/file_download.h"
#include "tavik_messenger/attachments/file_size.h"
#include "tavik_messenger/desktop/desktop_host.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/media/export_warning_dialog.h"
#include "tavik_messenger/media/platform_io.h"
#include "tavik_messenger/ui/busy_bar.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

namespace bj = boost::json;

namespace {

// Taken off an encrypted file's size for display only: a descriptor size of 1,016 is shown as
// 1,000 bytes.
constexpr std::int64_t kTagBytes = 16;

// Deletion is deferred because rebuild() can run inside the click handler of the very button being
// discarded: a click calls load(), which rebuilds before it first suspends. Hiding and unparenting
// take the widget off the bubble at once.
void discard(QWidget* w) {
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

std::string peerOf(const bj::object& message, const std::string& self) {
    return std::string(StoredMessage(message).peerOf(self));
}

}  // namespace

// Looks at the end of the name only: "A.JPEG" matches, "a.png.zip" does not. The content is
// checked separately, once the bytes are there.
bool isImageName(const std::string& name) {
    static const QRegularExpression images(QStringLiteral("\\.(png|jpe?g|webp)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return images.match(QString::fromStdString(name)).hasMatch();
}

FileBubble::FileBubble(FileBubbleParams params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("fileBubble"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    refresh();
}

std::string FileBubble::peer() const {
    return params_.dh ? peerOf(params_.message, params_.dh->client().userId()) : std::string();
}

// Any change in the key layer's revision, the presence of an identity, the peer's pinned key or
// the message gives a new key. With revision 3, an identity and no pinned key it starts
// "3:true:null:", followed by the message as JSON. Without a key layer the message alone decides.
QString FileBubble::cacheKey() const {
    if (!params_.dh) return QString::fromStdString(json::compact(params_.message));
    const std::optional<std::string> pinned = params_.dh->pinnedKey(peer());
    return QString::number(params_.dh->revision()) + u':' +
           (params_.dh->identity() ? QStringLiteral("true") : QStringLiteral("false")) + u':' +
           (pinned ? QString::fromStdString(*pinned) : QStringLiteral("null")) + u':' +
           QString::fromStdString(json::compact(params_.message));
}

void FileBubble::refresh() {
    const QString key = cacheKey();
    if (key != cacheKey_) {
        // Stored before awaitDecode starts, since that coroutine compares it with its own copy to
        // tell whether its result still counts. Clearing autoLoaded_ lets an image load by itself
        // once more under the new key.
        cacheKey_ = key;
        decoded_.reset();
        bytes_.reset();
        descriptor_.reset();
        error_.reset();
        autoLoaded_ = false;
        awaitDecode(QPointer<FileBubble>(this), key);
    }
    rebuild();
}

void FileBubble::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The key state may have changed while the bubble was away.
    if (cacheKey() != cacheKey_) refresh();
}

// Reports every problem by throwing: StateError for a missing key layer, chat id or unsuitable
// mode, while errors from the key layer and the parser pass through. The arguments are taken by
// value because the coroutine can outlive the caller's own objects.
QCoro::Task<FileDescriptor> FileBubble::decode(std::shared_ptr<DhController> dh, bj::object message) {
    if (!dh) throw StateError("No key layer");
    const bj::value* chat = message.if_contains("chat_id");
    if (!chat || !chat->is_string()) throw StateError("File mode");
    const std::string chatId(chat->get_string());
    const std::optional<std::string> mode = dh->modeFor(chatId, peerOf(message, dh->client().userId()));
    // Pad conversations carry no files.
    if (mode != "cloud" && mode != "dh") throw StateError("File mode");
    QFuture<l10n::LocalizedText> decoding = dh->decodeFile(message);
    const QString text = (co_await decoding).text();
    co_return attachments::parseFile(text.toStdString(), mode == "dh",
                                     json::stringOf(message, "attachment_id"));
}

QCoro::Task<void> FileBubble::awaitDecode(QPointer<FileBubble> self, QString key) {
    if (!self) co_return;
    // Local copies, so that nothing is read through self while the decode is suspended.
    const std::shared_ptr<DhController> dh = self->params_.dh;
    const bj::object message = self->params_.message;
    Decoded decoded;
    try {
        auto decoding = decode(dh, message);
        decoded.descriptor = co_await std::move(decoding);
    } catch (const DhError& e) {
        decoded.failure = e.message();
        // rebuild() tells a key error from a plain failure by a non-empty action, so a DhError
        // that names none gets "keys".
        decoded.action = e.action().empty() ? std::string("keys") : e.action();
    } catch (const std::exception&) {
        decoded.failure = l10n::tr("file_error");
    }
    // A refresh() during the wait may have started a newer decode. If the key went from A to B,
    // the result for A is dropped here and the one for B fills decoded_.
    if (!self || self->cacheKey_ != key) co_return;
    self->decoded_ = std::move(decoded);
    self->rebuild();
}

void FileBubble::rebuild() {
    // takeAt() passes ownership of the item to the caller, and deleting an item does not delete
    // its widget, so the two are disposed of separately.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) discard(w);
        delete item;
    }
    QWidget* body = nullptr;
    if (!decoded_) {
        view_ = View::Decoding;
        body = ui::plainLabel(QStringLiteral("…"), ui::TextStyle::BodyLarge, this);
        body->setObjectName(QStringLiteral("file.decoding"));
    } else if (!decoded_->descriptor && !decoded_->action.empty()) {
        // Must be tested before the plain failure below, since neither case has a descriptor and
        // only the action separates them.
        view_ = View::KeyError;
        body = new QWidget(this);
        body->setObjectName(QStringLiteral("file.keyError"));
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* text = ui::plainLabel(decoded_->failure, ui::TextStyle::BodyMedium, body, "error");
        text->setObjectName(QStringLiteral("file.keyErrorText"));
        column->addWidget(text);
        auto* keys = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s087"), body);
        keys->setObjectName(QStringLiteral("file.keys"));
        keys->setIcon(ui::icon("key", ui::currentTheme().colors.primary));
        // The handler keeps its own copy, because a later key change resets decoded_.
        const std::string action = decoded_->action;
        connect(keys, &QPushButton::clicked, this, [this, action] {
            if (!params_.onKeys) return;
            // Qt does not support exceptions leaving a slot, so one thrown by onKeys ends here.
            try {
                params_.onKeys(action);
            } catch (const std::exception&) {
            }
        });
        column->addWidget(keys, 0, Qt::AlignLeft);
    } else if (!decoded_->descriptor) {
        view_ = View::Failed;
        body = ui::plainLabel(decoded_->failure, ui::TextStyle::BodyMedium, this, "error");
        body->setObjectName(QStringLiteral("file.failed"));
    } else {
        view_ = View::File;
        body = fileView();
    }
    layout_->addWidget(body);
    updateGeometry();
    // The new content can have another height, so the parent's size is announced as changed as
    // well.
    if (parentWidget()) parentWidget()->updateGeometry();
}

// Called only from rebuild(), once decoded_ holds a descriptor; the dereference below relies on
// that.
QWidget* FileBubble::fileView() {
    const FileDescriptor& d = *decoded_->descriptor;
    const bool image = isImageName(d.name);
    if (params_.autoLoad && image && !autoLoaded_) {
        // Set before the load is scheduled, because the load itself calls rebuild() and so comes
        // back here; without the flag each pass would schedule another. It stays set after a
        // failure, so an automatic load is not repeated until the cache key changes.
        autoLoaded_ = true;
        // Deferred to the event loop because load() rebuilds at once, which would happen in the
        // middle of the rebuild now running. Passing this as context cancels the call if the
        // bubble is destroyed first.
        QTimer::singleShot(0, this, [this] { load(); });
    }
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("file.view"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The content decides here, not the name: a ".png" file holding other data gets no preview,
    // and an image under another name does.
    if (bytes_ && previewableImage(bytes_->view())) {
        auto* preview = new AttachmentImage(bytes_->view(), QString::fromStdString(d.name), view);
        if (params_.onViewImage) {
            QPointer<FileBubble> self(this);
            const QString name = QString::fromStdString(d.name);
            preview->onOpen = [self, name] {
                // bytes_ is read at the time of the click, as it may have been reset or replaced
                // since the preview was built. The viewer receives its own copy.
                if (self && self->bytes_ && self->params_.onViewImage)
                    self->params_.onViewImage(*self->bytes_, name);
            };
        }
        column->addWidget(preview);
    }

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(ui::iconLabel("insert_drive_file", 28, view), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new ui::ClampedLabel(2, ui::TextStyle::BodyLarge, view);
    name->setObjectName(QStringLiteral("file.name"));
    name->setText(QString::fromStdString(d.name));
    texts->addWidget(name);
    auto* size = ui::plainLabel(fileSize(d.size - (d.encrypted ? kTagBytes : 0)), ui::TextStyle::BodySmall,
                                view, "muted");
    size->setObjectName(QStringLiteral("file.size"));
    texts->addWidget(size);
    head->addLayout(texts, 1);
    column->addLayout(head);

    if (loading_) {
        auto* progress = ui::makeBusyBar(view);
        progress->setObjectName(QStringLiteral("file.progress"));
        column->addWidget(progress);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    const QRgb accent = ui::currentTheme().colors.primary;
    // Captures locals by reference, so it may be called only within this function; the action is
    // handed to connect() by value and outlives it.
    auto addButton = [&](const char* object, const char* label, const char* icon, auto action) {
        auto* button = ui::makeButton(ui::ButtonVariant::Text, l10n::tr(label), view);
        button->setObjectName(QString::fromLatin1(object));
        if (icon) button->setIcon(ui::icon(icon, accent));
        button->setEnabled(!loading_);
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
    };
    // Opening in another application is offered only when there is a desktop host; saving is
    // offered either way.
    if (desktopHost() != nullptr) {
        addButton("file.open", "file_open_external", "open_in_new", [this] { load(true, false); });
    }
    // Goes away once the bytes are loaded.
    if (!bytes_ && image) addButton("file.viewImage", "file_view", "image", [this] { load(); });
    addButton("file.save", "file_save", "download", [this] { load(false, true); });
    buttons->addStretch(1);
    column->addLayout(buttons);

    if (error_) {
        auto* error = ui::plainLabel(*error_, ui::TextStyle::BodySmall, view, "error");
        error->setObjectName(QStringLiteral("file.error"));
        column->addWidget(error);
    }
    return view;
}

QCoro::Task<void> FileBubble::load(bool external, bool save) {
    return runLoad(QPointer<FileBubble>(this), external, save);
}

QCoro::Task<void> FileBubble::runLoad(QPointer<FileBubble> self, bool external, bool save) {
    if (!self || self->loading_) co_return;
    // Set before the first suspension, so a second click or the automatic load returns at the
    // check above while this one runs. The rebuild then shows the busy bar, disables the buttons
    // and removes the old error.
    self->loading_ = true;
    self->error_.reset();
    self->rebuild();

    // Remembered to notice, after the download, whether refresh() has moved the bubble on to
    // another key.
    const QString startedUnder = self->cacheKey_;
    const std::shared_ptr<DhController> dh = self->params_.dh;
    const bj::object message = self->params_.message;
    const std::string chatId(StoredMessage(message).chatId());
    std::optional<QString> failure;
    try {
        // Decodes afresh instead of using decoded_, so the load works with the key layer's present
        // state.
        auto decoding = decode(dh, message);
        const FileDescriptor d = co_await std::move(decoding);
        if (!self) co_return;

        // Turns false when the user declines the export or the key changed during the download.
        // Both then run on to the common end, which clears loading_ without showing an error.
        bool go = true;
        if (external || save) {
            const std::optional<std::string> mode =
                dh->modeFor(chatId, peerOf(message, dh->client().userId()));
            auto asking = confirmFileExport(self, d.encrypted, external, mode);
            go = co_await std::move(asking);
            if (!self) co_return;
        }
        if (go) {
            // Bytes from an earlier load are reused only for an equal descriptor: viewing and then
            // saving the same file downloads it once.
            if (self->descriptor_ && !(*self->descriptor_ == d)) self->bytes_.reset();
            self->descriptor_ = d;
            if (!self->bytes_) {
                // The transport lives as long as the key layer that this alias keeps.
                const std::shared_ptr<MessageTransport> transport(dh, &dh->transport());
                // Lets the download ask whether the bubble still exists.
                file_download::StillWanted wanted = [self] { return !self.isNull(); };
                auto downloading = file_download::downloadStored(transport, d, chatId, std::move(wanted));
                std::optional<Bytes> stored = co_await std::move(downloading);
                if (!self || !stored) co_return;
                AttachmentBinding binding;
                // These values come from the key layer and the message, not from the descriptor.
                binding.server = dh->server();
                binding.chatId = chatId;
                binding.senderId = StoredMessage(message).senderId();
                binding.recipientId = StoredMessage(message).recipientId();
                auto opening = attachments::openFileAttachment(std::move(*stored), d, std::move(binding));
                SecureBytes plain = co_await std::move(opening);
                if (!self) co_return;
                // Key state or message changed meanwhile: these bytes belong to a descriptor the bubble no
                // longer shows.
                if (self->cacheKey_ != startedUnder)
                    go = false;
                else
                    self->bytes_ = std::move(plain);
            }
        }
        // With go still true, bytes_ is filled: it was there before or was set just above, and
        // nothing suspends in between.
        if (go && (external || save)) {
            // The export consumes a copy, so bytes_ stays for the preview and for later opens or
            // saves.
            SecureBytes copy = *self->bytes_;
            auto handing = external ? platform_io::openAttachment(std::move(copy), d.name)
                                    : platform_io::saveAttachment(std::move(copy), d.name);
            co_await std::move(handing);
        }
    } catch (const NoAppError&) {
        // This handler precedes the general one so that a missing application gets its own text.
        failure = l10n::tr("file_no_app");
    } catch (const std::exception& e) {
        // The details go to the log only; the user sees a general message.
        qWarning("File bubble: load failed: %s", e.what());
        failure = l10n::tr("file_error");
    }
    // An exception skips the checks inside the try block, and the export has none after it, so the
    // bubble may be gone here.
    if (!self) co_return;
    self->loading_ = false;
    if (failure) self->error_ = failure;
    self->rebuild();
}

}  // namespace tavik
