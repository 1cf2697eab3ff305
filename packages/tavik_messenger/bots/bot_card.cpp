/*
 * Builds a bot's card as one large button that paints its own background and holds two labels and
 * a menu button. The card click and the menu actions all leave through the chosen signal, so the
 * owner handles a single list of action names. Text is filled in by retranslate, which ends the
 * constructor and can be called again later. The subtitle depends on the width too, so resizing
 * also runs fitSubtitle.
 */
#include "tavik_messenger/bots/bot_card.h"

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/bots/bot_record.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik {
namespace {

constexpr qreal kRadius = 12;
// The room for the address before the card has its width.
constexpr int kFallbackWidth = 320;

// Passes the length explicitly, since a string_view need not end in a null character.
QString textOf(const boost::json::object& bot, const char* key) {
    const std::string_view value = json::textOf(bot, key);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

BotCard::BotCard(boost::json::object bot, QWidget* parent)
    : QAbstractButton(parent),
      bot_(std::move(bot)),
      title_(ui::plainLabel(QString(), ui::TextStyle::TitleMedium, this)),
      subtitle_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")),
      menu_(ui::makeIconButton("more_vert", QString(), this)) {
    setObjectName(QStringLiteral("botCard.") + textOf(bot_, "id"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint when the pointer enters or leaves, which the hover tint in paintEvent
    // relies on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    title_->setObjectName(QStringLiteral("botCardTitle"));
    subtitle_->setObjectName(QStringLiteral("botCardSubtitle"));
    menu_->setObjectName(QStringLiteral("botCardMenu"));
    // Without this the labels would be the target of presses on the text, instead of the button
    // beneath them.
    for (QLabel* label : {title_, subtitle_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The card takes the width it is given: the webhook line is shortened to it, never the other way round.
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The name gets the same treatment, so a long one cannot widen the card.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ui::spacing::kL, ui::spacing::kM, ui::spacing::kS, ui::spacing::kM);
    row->setSpacing(ui::spacing::kM);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(ui::spacing::kXs);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    row->addWidget(menu_, 0, Qt::AlignTop);

    // Owned by the menu button, so it goes away together with the card.
    auto* menu = new QMenu(menu_);
    edit_ = menu->addAction(QString());
    toggle_ = menu->addAction(QString());
    rotate_ = menu->addAction(QString());
    delete_ = menu->addAction(QString());
    const std::pair<QAction*, const char*> actions[] = {
        {edit_, "edit"}, {toggle_, "toggle"}, {rotate_, "rotate"}, {delete_, "delete"}};
    for (const auto& [action, name] : actions) {
        // The action name serves twice: "edit" gives the object name "botCardEdit" and is also the
        // value sent by chosen. The lambda keeps its own copy, as the loop variable ends with each
        // round.
        const QString key = QString::fromLatin1(name);
        action->setObjectName(QStringLiteral("botCard") + key.left(1).toUpper() + key.mid(1));
        connect(action, &QAction::triggered, this, [this, key] { emit chosen(key); });
    }
    menu_->setMenu(menu);
    // The button has no action of its own, so a press opens the menu at once.
    menu_->setPopupMode(QToolButton::InstantPopup);
    // The three dots already say "menu".
    menu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // Goes through clicked rather than a mouse handler, so the keyboard can activate the card as
    // well.
    connect(this, &QAbstractButton::clicked, this, [this] { emit chosen(QStringLiteral("edit")); });
    // Has to come last: it sets texts on the actions and reads the layout's margins by way of
    // fitSubtitle.
    retranslate();
}

// Sets the visible and accessible texts from bot_ and the current language. The toggle entry
// depends on the record as well: a bot whose "enabled" is true gets another text than one where it
// is false or absent.
void BotCard::retranslate() {
    // A bot without a name is titled by its id.
    const QString name = json::stringAt(bot_, "name") != nullptr ? textOf(bot_, "name") : textOf(bot_, "id");
    ui::setPlainText(title_, name);
    fitSubtitle();
    setAccessibleName(name);
    menu_->setToolTip(l10n::tr("s245", {name}));
    menu_->setAccessibleName(menu_->toolTip());
    edit_->setText(l10n::tr("s246"));
    toggle_->setText(l10n::tr(json::isTrue(bot_, "enabled") ? "s075" : "s076"));
    rotate_->setText(l10n::tr("s247"));
    delete_->setText(l10n::tr("s248"));
}

// Composes the subtitle with a one-character marker in place of the address, measures the rest of
// that line, shortens the address to the space left and puts it where the marker stood. This way
// the wording around the address can vary by language without this method knowing it.
void BotCard::fitSubtitle() {
    const QString webhook = bot_record::shownWebhook(bot_);
    if (webhook.isEmpty()) {
        ui::setPlainText(subtitle_, bot_record::subtitle(bot_, webhook));
        return;
    }
    // The webhook's line, measured without the address, leaves the room the address may take.
    const QString marker(QChar::ObjectReplacementCharacter);
    const QString withMarker = bot_record::subtitle(bot_, marker);
    const QStringList lines = withMarker.split(u'\n');
    QString line;
    for (const QString& candidate : lines) {
        // Only the line holding the address matters, as the other lines take no width from it.
        if (candidate.contains(marker)) line = candidate;
    }
    const QFontMetrics metrics = subtitle_->fontMetrics();
    // The text column: the card less its margins, the menu button and the gap before it.
    const QMargins margins = layout()->contentsMargins();
    const int column = width() - margins.left() - margins.right() - menu_->sizeHint().width() - ui::spacing::kM;
    // Until the widget has been given a size, width() returns Qt's default geometry, which says
    // nothing about the final card; the fallback stands in until resizeEvent runs this again.
    const int available = testAttribute(Qt::WA_Resized) && column > 0 ? column : kFallbackWidth;
    // Keeps room for about eight characters even on a very narrow card, and otherwise leaves two
    // pixels spare. With 320 available and 60 taken by the other text, the address gets 258.
    const int room = std::max(metrics.averageCharWidth() * 8,
                              available - metrics.horizontalAdvance(QString(line).remove(marker)) - 2);
    // Cutting in the middle keeps both the start of the address and its end readable.
    const QString shown = metrics.elidedText(webhook, Qt::ElideMiddle, room);
    ui::setPlainText(subtitle_, QString(withMarker).replace(marker, shown));
}

// Changing the text here does not feed back into the width, because the subtitle's horizontal size
// policy is Ignored.
void BotCard::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    fitSubtitle();
}

QSize BotCard::sizeHint() const {
    return layout()->sizeHint();
}

QSize BotCard::minimumSizeHint() const {
    return layout()->minimumSize();
}

void BotCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel outline on whole pixels, so it stays sharp and is
    // not cut off at the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, QColor::fromRgba(colors.surface));
    if (isEnabled() && (underMouse() || hasFocus())) {
        QColor tint = QColor::fromRgba(colors.onSurface);
        // Focus wins over hover when both apply, giving 12% rather than 8%.
        tint.setAlphaF(hasFocus() ? 0.12 : 0.08);
        painter.fillPath(shape, tint);
    }
    painter.setPen(QColor::fromRgba(colors.outlineVariant));
    painter.drawPath(shape);
}

}  // namespace tavik
