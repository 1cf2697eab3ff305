/*
 * Stacks the parts of a conversation in one column and fills them from a view. The constructor
 * creates the rows in their fixed order, and update() shows, hides and fills them without
 * rebuilding the layout. The timeline and the composer are made elsewhere and handed in through
 * setTimeline() and setComposer(), after which the column owns them. update() also keeps the
 * callbacks, the write permission and the text keys, so that later clicks, a later composer and a
 * language change work without a new view.
 */
#include "tavik_messenger/chat/conversation_column.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "tavik_messenger/chat/conversation_header.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

// A container painted in one of the theme's colours (the banner, the bubble).
void fill(QWidget* widget, QRgb background, QRgb text) {
    // A plain child widget does not paint its palette's Window colour unless this is on.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(background));
    palette.setColor(QPalette::WindowText, QColor::fromRgb(text));
    widget->setPalette(palette);
}

QToolButton* closeButton(QWidget* parent) { return ui::makeIconButton("close", {}, parent); }

}  // namespace

ConversationColumn::ConversationColumn(QWidget* parent)
    : QWidget(parent),
      column_(new QVBoxLayout(this)),
      banner_(new QWidget(this)),
      bannerText_(ui::plainLabel({}, ui::TextStyle::BodyMedium, banner_)),
      retry_(ui::makeButton(ui::ButtonVariant::Text, {}, banner_)),
      draftError_(ui::plainLabel({}, ui::TextStyle::BodySmall, this, "error")),
      header_(new ConversationHeader(this)),
      timeline_(new QWidget(this)),
      writeBar_(new QWidget(this)),
      readOnly_(ui::plainLabel({}, ui::TextStyle::BodyMedium, writeBar_, "muted")),
      join_(ui::makeButton(ui::ButtonVariant::Filled, {}, writeBar_)),
      reply_(new QWidget(this)),
      replyAuthor_(new ui::ElidedLabel(ui::TextStyle::LabelLarge, reply_)),
      replyText_(new ui::ClampedLabel(2, ui::TextStyle::BodySmall, reply_)),
      replyClose_(closeButton(reply_)) {
    setObjectName(QStringLiteral("conversationColumn"));
    ui::setSurface(this, "page");
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    // 1. Connection banner.
    banner_->setObjectName(QStringLiteral("conversation.banner"));
    fill(banner_, colors.errorContainer, colors.onErrorContainer);
    bannerText_->setObjectName(QStringLiteral("conversation.bannerText"));
    retry_->setObjectName(QStringLiteral("conversation.retry"));
    // The lambda reads callbacks_ when the click comes, so it runs whatever the latest update()
    // left there and needs no reconnecting. An unset callback makes the click do nothing.
    connect(retry_, &QPushButton::clicked, this, [this] {
        if (callbacks_.retry) callbacks_.retry();
    });
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(ui::spacing::kL, ui::spacing::kXs, ui::spacing::kS, ui::spacing::kXs);
    bannerRow->setSpacing(ui::spacing::kM);
    bannerRow->addWidget(ui::iconLabel("cloud_off", 20, banner_));
    bannerRow->addWidget(bannerText_, 1);
    bannerRow->addWidget(retry_);
    column_->addWidget(banner_);

    // 2. Draft error.
    draftError_->setObjectName(QStringLiteral("conversation.draftError"));
    draftError_->setContentsMargins(ui::spacing::kL, ui::spacing::kXs, ui::spacing::kL, ui::spacing::kXs);
    column_->addWidget(draftError_);

    // 3. Header, 4. timeline area.
    column_->addWidget(header_);
    timeline_->setObjectName(QStringLiteral("conversation.timeline"));
    // The only row of the column with a stretch factor: it takes the height the other rows leave
    // over.
    column_->addWidget(timeline_, 1);

    // 5. Write bar.
    writeBar_->setObjectName(QStringLiteral("conversation.writeBar"));
    readOnly_->setObjectName(QStringLiteral("conversation.readOnly"));
    readOnly_->setAlignment(Qt::AlignCenter);
    join_->setObjectName(QStringLiteral("conversation.join"));
    connect(join_, &QPushButton::clicked, this, [this] {
        if (callbacks_.joinCommunity) callbacks_.joinCommunity();
    });
    join_->setMaximumWidth(ui::spacing::kFormMaxWidth);
    auto* writeRow = new QHBoxLayout(writeBar_);
    writeRow->setContentsMargins(ui::spacing::kL, ui::spacing::kM, ui::spacing::kL, ui::spacing::kM);
    writeRow->addWidget(readOnly_, 1);
    writeRow->addWidget(join_, 1, Qt::AlignHCenter);
    column_->addWidget(writeBar_);

    // 6. Reply bar.
    reply_->setObjectName(QStringLiteral("conversation.reply"));
    ui::setSurface(reply_, "bar");
    replyAuthor_->setObjectName(QStringLiteral("conversation.replyAuthor"));
    replyAuthor_->setColorRole(QPalette::Highlight);
    replyText_->setObjectName(QStringLiteral("conversation.replyText"));
    replyText_->setColorRole(QPalette::PlaceholderText);
    replyClose_->setObjectName(QStringLiteral("conversation.replyClose"));
    // The click only calls out. The bar itself stays until an update() arrives without a
    // replyQuote.
    connect(replyClose_, &QToolButton::clicked, this, [this] {
        if (callbacks_.dropQuote) callbacks_.dropQuote();
    });
    // Made without a parent, because addLayout() below hands it over to the row.
    auto* quote = new QVBoxLayout;
    quote->setContentsMargins(0, 0, 0, 0);
    quote->setSpacing(0);
    quote->addWidget(replyAuthor_);
    quote->addWidget(replyText_);
    auto* replyRow = new QHBoxLayout(reply_);
    replyRow->setContentsMargins(ui::spacing::kL, ui::spacing::kXs, ui::spacing::kXs, ui::spacing::kXs);
    replyRow->setSpacing(ui::spacing::kM);
    replyRow->addWidget(ui::iconLabel("reply", 20, reply_));
    replyRow->addLayout(quote, 1);
    replyRow->addWidget(replyClose_);
    column_->addWidget(reply_);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ConversationColumn::retranslate);
    // An empty view brings the rows into a defined state before the first real one, and gives the
    // labels and buttons their first texts through retranslate().
    update(ConversationView{}, ConversationCallbacks{});
}

void ConversationColumn::update(const ConversationView& view, const ConversationCallbacks& callbacks) {
    callbacks_ = callbacks;
    refreshing_ = view.refreshing;
    failureKey_ = view.failureKey;
    const ChatEntry& entry = view.entry;

    banner_->setVisible(view.refreshFailed);
    // A view can be both failed and refreshing: the banner then stays up with its button disabled,
    // so that a running attempt is not started a second time from here.
    retry_->setEnabled(!view.refreshing);

    draftError_->setVisible(view.draftError.has_value());
    if (view.draftError) ui::setPlainText(draftError_, *view.draftError);

    header_->setVisible(view.showHeader);
    // A hidden header keeps its old content; it is filled again by the first update() that shows
    // it.
    if (view.showHeader) header_->update(view, callbacks);

    // Kept for showComposer(), also when a composer is set only later. The write bar and the
    // composer take turns: the user sees the one or the other, depending on this flag.
    canWrite_ = entry.canWrite();
    writeBar_->setVisible(!canWrite_);
    // A viewer role that may not write reads only; without a role the user is outside and may join.
    const bool member = !entry.viewerRole.empty();
    readOnly_->setVisible(member);
    join_->setVisible(!member);
    // A "channel" entry gives "s107", any other type "s108". The key is set even while the button
    // is hidden, because retranslate() looks its text up on each run.
    joinKey_ = entry.type == "channel" ? "s107" : "s108";

    reply_->setVisible(view.replyQuote.has_value());
    // Without a quote the labels keep their former texts, out of sight in the hidden bar.
    if (view.replyQuote) {
        replyAuthor_->setText(view.replyQuote->first);
        replyText_->setText(view.replyQuote->second);
    }

    // These two come last: showComposer() reads canWrite_, and retranslate() reads refreshing_,
    // failureKey_ and joinKey_, all set above.
    showComposer();
    retranslate();
}

// Puts the given widget in the place of the present timeline and deletes the latter, so pointers
// to the old one are dead afterwards. Null is ignored, and so is the widget already in place,
// which would otherwise be deleted while still in use.
void ConversationColumn::setTimeline(QWidget* timeline) {
    if (timeline == nullptr || timeline == timeline_) return;
    timeline->setParent(this);
    // replaceWidget() keeps the slot's position and stretch and returns the old layout item, which
    // is the caller's to delete. The old widget is not deleted with that item and needs its own
    // delete.
    delete column_->replaceWidget(timeline_, timeline);
    delete timeline_;
    timeline_ = timeline;
    // Qt hides a widget when it gets a new parent, so it must be shown again.
    timeline_->show();
}

// Takes ownership of the new composer and deletes the former one, which also takes that one out of
// the layout. Null leaves the column without a composer; passing the present one again changes
// nothing.
void ConversationColumn::setComposer(QWidget* composer) {
    if (composer == composer_) return;
    delete composer_;
    composer_ = composer;
    if (composer_ != nullptr) {
        composer_->setParent(this);
        // Appended at the end, below the reply bar, so that the quote stands directly above the
        // field.
        column_->addWidget(composer_);
    }
    showComposer();
}

// Called from both update() and setComposer(), so the two may come in either order.
void ConversationColumn::showComposer() {
    if (composer_ != nullptr) composer_->setVisible(canWrite_);
}

void ConversationColumn::retranslate() {
    // A known cause stays while the next cycle tries again: "reconnecting" would hide it.
    const char* bannerKey = refreshing_ ? "tools_reconnecting" : "tools_connection_error";
    // A set failureKey_ wins over both general texts. With it empty, a running refresh gives
    // "tools_reconnecting" and a finished one "tools_connection_error".
    bannerText_->setText(failureKey_.empty() ? l10n::tr(bannerKey) : l10n::tr(failureKey_));
    retry_->setText(l10n::tr("tools_retry"));
    readOnly_->setText(l10n::tr("s109"));
    join_->setText(l10n::tr(joinKey_));
    replyClose_->setToolTip(l10n::tr("s066"));
    replyClose_->setAccessibleName(replyClose_->toolTip());
}

}  // namespace tavik
