/*
 * Places the list, divider, placeholder and conversation by hand instead of through a QLayout. New
 * panes, a switch between list and conversation, and resizes all end in arrange(), which works out
 * geometry and visibility afresh from the current width and listShown_. The setters therefore only
 * store their value and need not know what was shown before.
 */
#include "tavik_messenger/chat/chat_body.h"

#include <QLabel>
#include <QResizeEvent>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {

ChatBody::ChatBody(QWidget* parent)
    : QWidget(parent),
      divider_(new QWidget(this)),
      placeholder_(ui::plainLabel({}, ui::TextStyle::BodyLarge, this, "muted")) {
    setObjectName(QStringLiteral("chatBody"));
    divider_->setObjectName(QStringLiteral("chatBody.divider"));
    // A plain child widget does not paint its background by itself; without this the palette
    // colour set below would not show.
    divider_->setAutoFillBackground(true);
    QPalette dividerPalette = divider_->palette();
    dividerPalette.setColor(QPalette::Window, QColor::fromRgb(ui::currentTheme().colors.outlineVariant));
    divider_->setPalette(dividerPalette);
    placeholder_->setObjectName(QStringLiteral("chatBody.placeholder"));
    placeholder_->setAlignment(Qt::AlignCenter);
    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &ChatBody::retranslate);
    retranslate();
    arrange();
}

void ChatBody::setListPane(QWidget* list) {
    // Must come before the delete, or passing the current list again would destroy the widget just
    // handed in.
    if (list == list_) return;
    delete list_;
    list_ = list;
    // setParent hides the widget, so the arrange() that follows is also what makes it visible.
    if (list_ != nullptr) list_->setParent(this);
    arrange();
}

void ChatBody::setConversation(QWidget* conversation) {
    if (conversation == conversation_) return;
    delete conversation_;
    conversation_ = conversation;
    if (conversation_ != nullptr) conversation_->setParent(this);
    arrange();
}

void ChatBody::setListShown(bool shown) {
    if (shown == listShown_) return;
    listShown_ = shown;
    arrange();
}

bool ChatBody::twoPanes() const { return twoPanesFor(width()); }

bool ChatBody::twoPanesFor(double width) {
    // NaN fails every comparison, so it lands on the narrow side.
    return width >= kTwoPaneWidth;
}

QSize ChatBody::sizeHint() const { return {1000, 700}; }

QSize ChatBody::minimumSizeHint() const { return {0, 0}; }

void ChatBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void ChatBody::arrange() {
    const QRect all = rect();
    const bool two = twoPanes();
    QRect listRect;
    QRect rest;
    if (two) {
        listRect = QRect(0, 0, kListWidth, all.height());
        divider_->setGeometry(kListWidth, 0, 1, all.height());
        // At a width of 1000 the divider sits at x = 300 and this area starts at 301, 699 wide.
        rest = QRect(kListWidth + 1, 0, all.width() - kListWidth - 1, all.height());
    } else {
        listRect = all;
        rest = all;
    }
    // With two panes the list stays visible beside an open conversation; with one pane, exactly
    // one of these two flags is true.
    const bool showList = two || listShown_;
    const bool showConversation = !listShown_;
    if (list_ != nullptr) {
        list_->setGeometry(listRect);
        list_->setVisible(showList);
    }
    divider_->setVisible(two);
    placeholder_->setGeometry(rest);
    placeholder_->setVisible(two && listShown_);
    if (conversation_ != nullptr) {
        conversation_->setGeometry(rest);
        conversation_->setVisible(showConversation);
    }
}

void ChatBody::retranslate() { placeholder_->setText(l10n::tr("s113")); }

}  // namespace tavik
