/*
 * Builds the card for one timeline entry and repaints or rebuilds it as its content becomes known.
 * build() runs at construction and after a language change: it empties the card, then adds the
 * sender line, the body and the footer. The body comes before the footer because addFooter() reads
 * the bodyKind_ that the body step has just set. Text that is still being decoded gets a
 * placeholder, and awaitDecode() later passes the result to answered(), which swaps the body and
 * footer in place. generation_ ties each wait to the build that started it, and lastAnswer_
 * carries the latest decoded result over to the next rebuild.
 */
#include "tavik_messenger/timeline/message_bubble.h"

#include <qcoro/qcorofuture.h>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <boost/json/parse.hpp>

#include <cmath>

#include "message_pipeline/client/refused_records.h"
#include "message_pipeline/client/reliable_client.h"
#include "message_pipeline/client/stored_message.h"
#include "tavik_messenger/actions/device_location.h"
#include "tavik_messenger/attachments/file_bubble.h"
#include "tavik_messenger/incoming/incoming_content.h"
#include "tavik_messenger/keys/dh_controller.h"
#include "tavik_messenger/keys/dh_error.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/l10n/language_notifier.h"
#include "tavik_messenger/media/export_warning.h"
#include "tavik_messenger/media/image_viewer.h"
#include "tavik_messenger/timeline/pending_status.h"
#include "tavik_messenger/timeline/post_content.h"
#include "tavik_messenger/timeline/post_links.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"
#include "tavik_messenger/voice/voice_bubble.h"

namespace tavik {

namespace bj = boost::json;

namespace {

// The corner radius used in paintEvent(), the card's padding, the gap under the card and the size
// of the small footer icons, all in pixels.
constexpr int kRadius = 16;
constexpr int kInner = 12;
constexpr int kBelow = 10;
constexpr int kMenuIcon = 18;

constexpr const char* kVoiceType = "application/vnd.tavik.voice+json";
constexpr const char* kFileType = "application/vnd.tavik.file+json";

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// the two apart.
std::string stringAt(const bj::object& o, std::string_view key) {
    const bj::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Points into `message`, so the result must not outlive it. Null when "content" is absent or is
// not an object, for example a plain string.
const bj::object* envelopeOf(const bj::object& message) {
    const bj::value* v = message.if_contains("content");
    return v && v->is_object() ? &v->get_object() : nullptr;
}

std::string contentTypeOf(const bj::object& message) {
    const bj::object* envelope = envelopeOf(message);
    return envelope ? stringAt(*envelope, "content_type") : std::string();
}

// Absent or an empty list: plain content.
bool transformsEmpty(const bj::object& message) {
    const bj::object* envelope = envelopeOf(message);
    const bj::value* transforms = envelope ? envelope->if_contains("transforms") : nullptr;
    return !transforms || (transforms->is_array() && transforms->get_array().empty());
}

// Not the exact opposite of transformsEmpty(): when "transforms" is present but not an array, both
// return false, so such a message counts neither as plain nor as transformed.
bool transformed(const bj::object& message) {
    const bj::object* envelope = envelopeOf(message);
    const bj::value* transforms = envelope ? envelope->if_contains("transforms") : nullptr;
    return transforms && transforms->is_array() && !transforms->get_array().empty();
}

// Local time as year-month-day hours:minutes:seconds.milliseconds; the microseconds QDateTime does not keep
// are zero and so never written.
QString captureTime(const QDateTime& at) {
    return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

}  // namespace

MessageBubble::MessageBubble(BubbleParams params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
    setObjectName(QStringLiteral("messageBubble"));
    auto* row = new QHBoxLayout(this);
    // The gap between entries is part of the bubble's own height, which is why paintEvent() fills
    // the card's rectangle and not the whole widget.
    row->setContentsMargins(0, 0, 0, kBelow);
    row->setSpacing(0);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("bubble.card"));
    cardLayout_ = new QVBoxLayout(card_);
    cardLayout_->setContentsMargins(kInner, kInner, kInner, kInner);
    cardLayout_->setSpacing(4);
    // A channel entry takes the full row. Other cards stop at kMaxWidth, and the stretch on the
    // opposite side pushes them to their edge: before the card for outgoing entries, after it for
    // incoming ones.
    if (params_.channel) {
        row->addWidget(card_, 1);
    } else {
        card_->setMaximumWidth(kMaxWidth);
        if (params_.outgoing) row->addStretch(1);
        row->addWidget(card_, 0);
        if (!params_.outgoing) row->addStretch(1);
    }
    // Set on the card so that child widgets without a colour of their own inherit it. The text
    // colour must be chosen by the same direction test as the fill in paintEvent(), or the two may
    // not contrast.
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    QPalette palette = card_->palette();
    palette.setColor(QPalette::WindowText,
                     QColor::fromRgb(params_.outgoing ? colors.onPrimaryContainer : colors.onSurface));
    card_->setPalette(palette);
    // Texts from l10n::tr are fixed when a widget is made, so a new language needs a full rebuild.
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &MessageBubble::build);
    build();
}

// The unsealed text comes first and never reaches the key layer. Without a key layer the error is
// returned inside a finished future instead of being thrown, so callers handle it like a failed
// decoding. Both of these futures are already finished, so makeBody() shows them without a
// placeholder.
QFuture<l10n::LocalizedText> MessageBubble::decode() const {
    if (params_.plainText) return QtFuture::makeReadyFuture(l10n::LocalizedText::fixed(*params_.plainText));
    if (!params_.dh) {
        return QtFuture::makeExceptionalFuture<l10n::LocalizedText>(
            std::make_exception_ptr(StateError("No key layer")));
    }
    return params_.dh->decode(params_.message);
}

// A bot's message always gets a line: the label, or the sender id when there is no label, after
// the "AI · " prefix. A label "Helper" becomes "AI · Helper". For other messages a missing label
// gives an empty string, and build() then adds no line.
QString MessageBubble::senderLine() const {
    const std::string bot = stringAt(params_.message, "bot_id");
    if (!bot.empty()) {
        return QStringLiteral("AI · ") + params_.senderLabel.value_or(QString::fromStdString(
                                             std::string(StoredMessage(params_.message).senderId())));
    }
    return params_.senderLabel.value_or(QString());
}

namespace {

// Out of the bubble at once (nothing finds it any more), deleted once its events are done.
void discard(QWidget* w) {
    // Detaching at once matters to the footer's share and copy buttons: they look for the
    // PostContent under card_, and would otherwise still find the old one while it waits for
    // deletion.
    w->hide();
    w->setParent(nullptr);
    w->deleteLater();
}

}  // namespace

// takeAt() gives up the layout item but does not delete the widget it holds, so the item is
// deleted here and the widget goes through discard(). Nested layouts are emptied one level deep.
void MessageBubble::clearCard() {
    while (QLayoutItem* item = cardLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            discard(w);
        } else if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                if (QWidget* w = inner->widget()) discard(w);
                delete inner;
            }
        }
        delete item;
    }
    // The old widgets are on their way to deletion, so no pointer to them may stay behind for
    // answered() to use.
    body_ = nullptr;
    footer_ = nullptr;
}

void MessageBubble::build() {
    // Must change before a new decoding starts. If build 1 is still waiting when a language change
    // starts build 2, the answer to build 1 arrives with generation 1, no longer matches and is
    // dropped.
    ++generation_;
    clearCard();
    const QString sender = senderLine();
    if (!sender.isEmpty()) {
        auto* label = ui::plainLabel(sender, ui::TextStyle::LabelMedium, card_);
        label->setObjectName(QStringLiteral("bubble.sender"));
        cardLayout_->addWidget(label);
    }
    body_ = makeBody();
    cardLayout_->addWidget(body_);
    addFooter();
    updateGeometry();
    update();
}

// The order of the tests decides what is shown: removal by moderation hides everything else, then
// comes a refused record, then voice and file by content type. Only what remains is decoded here
// as text. Each path sets bodyKind_ before it returns.
QWidget* MessageBubble::makeBody() {
    const bj::value* moderated = params_.message.if_contains("moderated");
    // Only a JSON true counts; a number or a string leaves the message visible.
    if (moderated && moderated->is_bool() && moderated->get_bool()) {
        bodyKind_ = BodyKind::Removed;
        auto* label = ui::plainLabel(l10n::tr("safety_removed"), ui::TextStyle::BodyLarge, card_, "muted");
        label->setObjectName(QStringLiteral("bubble.removed"));
        return label;
    }
    if (reliable_client::isRefused(params_.message)) {
        // Kept without its content: nothing to open, and no key plays a part.
        bodyKind_ = BodyKind::Refused;
        const bool unreadable = reliable_client::refusalReason(params_.message) == reliable_client::kUnreadable;
        auto* label = ui::plainLabel(l10n::tr(unreadable ? "message_unreadable" : "message_too_large"),
                                     ui::TextStyle::BodyLarge, card_, "muted");
        label->setObjectName(QStringLiteral("bubble.refused"));
        return label;
    }
    const std::string type = contentTypeOf(params_.message);
    if (type == kVoiceType) {
        bodyKind_ = BodyKind::Voice;
        return new VoiceBubble(params_.message, params_.dh, params_.onKeys, card_);
    }
    if (type == kFileType) {
        bodyKind_ = BodyKind::File;
        FileBubbleParams file;
        file.message = params_.message;
        file.dh = params_.dh;
        // A file still being sent is not loaded automatically, even when automatic images are on.
        file.autoLoad = params_.autoImages && !params_.pending;
        file.onKeys = params_.onKeys;
        // The callback is stored in the file widget's parameters, so it holds a guarded pointer
        // and does nothing once the bubble is gone. QByteArray copies the bytes, so the viewer
        // does not depend on the buffer behind `bytes`.
        QPointer<MessageBubble> self(this);
        file.onViewImage = [self](const SecureBytes& bytes, const QString& name) {
            const std::string_view data = bytes.asStringView();
            if (self)
                ImageViewer::open(self, QByteArray(data.data(), static_cast<qsizetype>(data.size())), name);
        };
        return new FileBubble(std::move(file), card_);
    }

    const QFuture<l10n::LocalizedText> future = decode();
    // An answer that is already there is used directly, so the entry does not flash a placeholder
    // or change height.
    if (future.isFinished()) {
        lastAnswer_ = answerOf(future);
        return decodedBody(*lastAnswer_);
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The current generation is passed along so that a later build can outdate this wait.
    awaitDecode(QPointer(this), future, generation_);
    // Until this decoding answers, a rebuild keeps showing the last answer.
    if (lastAnswer_) return decodedBody(*lastAnswer_);
    bodyKind_ = BodyKind::Waiting;
    auto* waiting = ui::plainLabel(QStringLiteral("…"), ui::TextStyle::BodyLarge, card_);
    waiting->setObjectName(QStringLiteral("bubble.waiting"));
    return waiting;
}

// result() rethrows the exception stored in the future. A DhError brings its own text and action;
// any other exception keeps the default failure text and points at "keys". awaitDecode() maps
// failures the same way, and the two must stay in step, or a failure would look different
// depending on whether it was ready at build time.
MessageBubble::Answer MessageBubble::answerOf(const QFuture<l10n::LocalizedText>& finished) {
    Answer answer;
    try {
        answer.text = finished.result();
    } catch (const DhError& e) {
        answer.failure = e.text();
        answer.action = e.action();
    } catch (...) {
        answer.action = "keys";
    }
    return answer;
}

// Static, with arguments taken by value, because the bubble can be destroyed during the wait; the
// coroutine frame then still owns all it needs.
QCoro::Task<void> MessageBubble::awaitDecode(QPointer<MessageBubble> bubble,
                                             QFuture<l10n::LocalizedText> future, int generation) {
    Answer answer;
    try {
        answer.text = co_await future;
    } catch (const DhError& e) {
        answer.failure = e.text();
        answer.action = e.action();
    } catch (...) {
        answer.action = "keys";
    }
    // The pointer must be tested before the generation is read, since it is null once the bubble
    // has been deleted.
    if (!bubble || bubble->generation_ != generation) co_return;
    bubble->answered(std::move(answer));
}

void MessageBubble::answered(Answer answer) {
    lastAnswer_ = std::move(answer);
    // Made before the old body goes. This also updates bodyKind_, which addFooter() needs below.
    QWidget* next = decodedBody(*lastAnswer_);
    // Has to be read before discard(), because detaching a widget also takes it out of the layout.
    // The index is 1 under a sender line and 0 without one; a body that is not found falls back to
    // 0.
    const int index = cardLayout_->indexOf(body_);
    if (body_) discard(body_);
    body_ = next;
    cardLayout_->insertWidget(index < 0 ? 0 : index, body_);
    // The commands under the body follow what it now is (share and copy only for a readable post).
    if (footer_) discard(footer_);
    addFooter();
    // The body's height changed: the timeline lays the entry out again.
    card_->updateGeometry();
    updateGeometry();
    update();
}

QWidget* MessageBubble::decodedBody(const Answer& answer) {
    // Tests whether a text is present, not whether it has characters: an empty decoded text is
    // still a success.
    if (!answer.text) return failureBody(answer);
    return textBody(answer.text->text());
}

QWidget* MessageBubble::failureBody(const Answer& answer) {
    bodyKind_ = BodyKind::Failed;
    auto* column = new QWidget(card_);
    column->setObjectName(QStringLiteral("bubble.failure"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* text = ui::plainLabel(answer.failure.text(), ui::TextStyle::BodyMedium, column, "error");
    text->setObjectName(QStringLiteral("bubble.failureText"));
    layout->addWidget(text);
    // A failure no key step resolves names none: no button that points at keys.
    if (answer.action.empty()) return column;
    auto* keys = ui::makeButton(ui::ButtonVariant::Text, l10n::tr("s087"), column);
    keys->setObjectName(QStringLiteral("bubble.keys"));
    keys->setIcon(ui::icon("key", ui::currentTheme().colors.primary));
    // Copied for the click handler, because `answer` may refer to lastAnswer_, which a later
    // answer replaces.
    const std::string action = answer.action;
    connect(keys, &QPushButton::clicked, this, [this, action] {
        if (!params_.onKeys) return;
        // Qt does not support exceptions that leave a slot, so a failing callback ends here. The
        // footer's handlers do the same.
        try {
            params_.onKeys(action);
        } catch (const std::exception&) {
        }
    });
    layout->addWidget(keys, 0, Qt::AlignLeft);
    return column;
}

QWidget* MessageBubble::fallbackRow(const char* icon, const char* key) {
    auto* row = new QWidget(card_);
    row->setObjectName(QStringLiteral("bubble.attachment"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(ui::iconLabel(icon, 20, row));
    layout->addWidget(ui::plainLabel(l10n::tr(key), ui::TextStyle::BodyLarge, row), 1);
    return row;
}

// Only incoming, delivered messages with a key layer qualify. The recipient must be this user or
// the chat's own community address: in a group with chat id "c1" that is "community:c1". The
// content must also be plain, and since transformsEmpty() is used, a "transforms" value that is
// not an array rules the message out.
bool MessageBubble::showsProcessedView() const {
    if (params_.outgoing || params_.pending || !params_.dh) return false;
    const bj::object& m = params_.message;
    const StoredMessage stored(m);
    // The id is handed to IncomingContent in textBody(), so messages whose id is not 64 characters
    // long stay ordinary posts.
    if (stored.id().size() != 64) return false;
    const std::string_view recipient = stored.recipientId();
    const std::string_view chatType = stored.chatType();
    const bool toMe = recipient == params_.dh->client().userId();
    const bool community = (chatType == "group" || chatType == "channel") &&
                           recipient == "community:" + std::string(stored.chatId());
    return (toMe || community) && transformsEmpty(m);
}

// Takes text that is already decoded. A location is recognised by the content type before the
// processed view is considered, so location data is never shown as a processed message.
QWidget* MessageBubble::textBody(const QString& text) {
    if (contentTypeOf(params_.message) == DeviceLocation::kContentType) return locationBody(text);
    if (showsProcessedView()) {
        bodyKind_ = BodyKind::Processed;
        QPointer<MessageBubble> self(this);
        // IncomingContent gets a function and not a finished widget, so it can have a post made
        // for whichever text it shows. The function must return a widget, hence the empty one when
        // the bubble is gone.
        auto builder = [self](const QString& shown, const std::optional<QString>& type,
                              bool processed) -> QWidget* {
            if (!self) return new QWidget;
            return self->textRenderer(shown, type, processed);
        };
        auto* view =
            new IncomingContent(params_.dh->incoming(), std::string(StoredMessage(params_.message).id()),
                                text, std::move(builder), card_);
        view->setObjectName(QStringLiteral("bubble.processed"));
        return view;
    }
    bodyKind_ = BodyKind::Post;
    return textRenderer(text, std::nullopt, false);
}

// Makes the post for both plain and processed text. A given content type replaces the one in the
// message's envelope, and processed text never loads images by itself.
QWidget* MessageBubble::textRenderer(const QString& text, const std::optional<QString>& contentType,
                                     bool processed) {
    const bj::object& m = params_.message;
    bool warn = transformed(m);
    try {
        if (params_.dh) {
            const StoredMessage stored(m);
            // The key layer is asked about the other side of the chat: the recipient of an
            // outgoing message, the sender of an incoming one. Without a key layer, `warn` stays
            // at what the message's own transforms say.
            warn = needsExportWarning(
                params_.dh->modeFor(std::string(stored.chatId()),
                                    std::string(params_.outgoing ? stored.recipientId() : stored.senderId())),
                warn);
        }
    } catch (const std::exception&) {
        // A chat the key layer does not know (yet): its content may be protected, so it is treated as such.
        warn = true;
    }
    const std::string type = contentType ? contentType->toStdString() : contentTypeOf(m);
    PostContentParams post;
    post.text = text;
    post.isMarkdown = isMarkdownPost(type);
    post.autoImages = params_.autoImages && !processed;
    post.exportWarning = warn;
    if (params_.shareLink) post.shareLink = QString::fromStdString(*params_.shareLink);
    post.onAction = params_.onAction;
    post.onJump = params_.onJump;
    post.tools = false;  // share and copy sit in the bubble's footer
    return new PostContent(std::move(post), card_);
}

QWidget* MessageBubble::locationBody(const QString& text) {
    bodyKind_ = BodyKind::Location;
    // The invalid-location text stands until both parsing and DeviceLocation::fromMap succeed, so
    // no partial values are ever shown. The parse overload with an error code does not throw on
    // malformed JSON.
    QString shown = l10n::tr("action_invalid");
    boost::system::error_code error;
    const bj::value parsed = bj::parse(text.toStdString(), error);
    if (!error && parsed.is_object()) {
        try {
            const DeviceLocation location = DeviceLocation::fromMap(parsed.get_object());
            shown = l10n::tr(
                "action_location_display",
                {QString::number(location.latitude, 'f', 6), QString::number(location.longitude, 'f', 6),
                 QString::number(static_cast<long long>(std::llround(location.accuracyMeters))),
                 captureTime(location.capturedAt)});
        } catch (const std::exception&) {
        }
    }
    auto* label = ui::plainLabel(shown, ui::TextStyle::BodyLarge, card_);
    label->setObjectName(QStringLiteral("bubble.location"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Called after the body is made, by build() and again by answered(). Buttons are created under
// card_, but adding them to this layout moves them to footer_, so discarding footer_ removes them
// as well.
void MessageBubble::addFooter() {
    footer_ = new QWidget(card_);
    footer_->setObjectName(QStringLiteral("bubble.footer"));
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(4);
    // Reply, report, block and share point at the message the server holds: a text it does not hold yet
    // offers copy and its pending status's own actions (send again, edit, delete) only.
    const bool held = !params_.pending;
    if (held && params_.onReply) {
        auto* reply = ui::makeIconButton("reply", l10n::tr("tools_reply"), card_);
        reply->setObjectName(QStringLiteral("bubble.reply"));
        connect(reply, &QToolButton::clicked, this, [this] {
            try {
                if (params_.onReply) params_.onReply();
            } catch (const std::exception&) {
            }
        });
        footer->addWidget(reply);
    }
    if (held && params_.onReport) {
        auto* safety = ui::makeIconButton("flag", l10n::tr("safety_title"), card_);
        safety->setObjectName(QStringLiteral("bubble.safety"));
        safety->setIconSize({kMenuIcon, kMenuIcon});
        // The button has no action of its own; pressing it opens the menu directly.
        safety->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(safety);
        menu->setObjectName(QStringLiteral("bubble.safetyMenu"));
        QAction* report = menu->addAction(l10n::tr("safety_report"));
        report->setObjectName(QStringLiteral("bubble.report"));
        connect(report, &QAction::triggered, this, [this] {
            try {
                if (params_.onReport) params_.onReport();
            } catch (const std::exception&) {
            }
        });
        // Blocking is an item of the report menu, so it appears only when onReport is set too.
        if (params_.onBlock) {
            QAction* block = menu->addAction(l10n::tr("safety_block"));
            block->setObjectName(QStringLiteral("bubble.block"));
            connect(block, &QAction::triggered, this, [this] {
                try {
                    if (params_.onBlock) params_.onBlock();
                } catch (const std::exception&) {
                }
            });
        }
        safety->setMenu(menu);
        footer->addWidget(safety);
    }
    // Waiting, failed, removed, refused, voice, file and location bodies get neither tool. A
    // pending post gets copy but not share.
    if (bodyKind_ == BodyKind::Post || bodyKind_ == BodyKind::Processed) {
        // They act on the post shown when pressed: a processed message can switch between two.
        const auto addPostTool = [&](const char* icon, const QString& tip, const char* name,
                                     void (PostContent::*act)()) {
            auto* button = ui::makeIconButton(icon, tip, card_);
            button->setObjectName(QString::fromLatin1(name));
            button->setIconSize({kMenuIcon, kMenuIcon});
            connect(button, &QToolButton::clicked, this, [this, act] {
                // Looked up at each press, not captured, since the post may have been replaced
                // after the button was made. With no post under the card, the press does nothing.
                if (auto* post = card_->findChild<PostContent*>(); post != nullptr) (post->*act)();
            });
            footer->addWidget(button);
        };
        if (held)
            addPostTool("share", l10n::tr("share_message"), "postContent.share", &PostContent::shareToClipboard);
        addPostTool("content_copy", l10n::tr("s173"), "postContent.copy", &PostContent::copyToClipboard);
    }
    // Pushes a status added to the row below to the far end, away from the buttons.
    footer->addStretch(1);
    if (params_.pending && params_.pendingView.kind == PendingView::Kind::NotSent) {
        // The whole width of the bubble: the reason and the actions must stay readable in every language.
        cardLayout_->addWidget(footer_);
        cardLayout_->addWidget(new PendingStatus(params_.sentAt, params_.pendingView, card_));
        return;
    }
    if (params_.pending) {
        footer->addWidget(new PendingStatus(params_.sentAt, params_.pendingView, card_));
    } else if (params_.outgoing) {
        // A delivery status belongs to one's own messages only.
        auto* status = ui::plainLabel(l10n::tr("s116"), ui::TextStyle::LabelSmall, card_, "muted");
        status->setObjectName(QStringLiteral("bubble.status"));
        footer->addWidget(status, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    cardLayout_->addWidget(footer_);
}

// The bubble itself paints the card's background, and the child widgets are drawn over it.
// Incoming cards are filled with opaque white, outgoing ones with the theme's container colour.
void MessageBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    const QRgb fill = params_.outgoing ? colors.primaryContainer : 0xFFFFFFFF;
    QPainterPath path;
    path.addRoundedRect(QRectF(card_->geometry()), kRadius, kRadius);
    painter.fillPath(path, QColor::fromRgb(fill));
}

}  // namespace tavik
