/*
 * Shows a settings row as one button: a layout holds an icon and two labels that carry the
 * content, while the button itself paints just the tint behind them. The setters change a label
 * and the matching accessible text together. After construction the title is empty and the
 * subtitle hidden, so a row says nothing until setTitle is called.
 */
#include "tavik_messenger/ui/settings_entry.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {
namespace {

constexpr int kEntryHeight = 56;

}  // namespace

SettingsEntry::SettingsEntry(std::string_view icon, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::kL, spacing::kS, spacing::kL, spacing::kS);
    row->setSpacing(spacing::kL);
    auto* glyph = new QLabel(this);
    glyph->setPixmap(ui::icon(icon, currentTheme().colors.onSurfaceVariant).pixmap(24, 24));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    title_ = plainLabel(QString(), TextStyle::BodyLarge, this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setWordWrap(false);
    subtitle_ = plainLabel(QString(), TextStyle::BodyMedium, this, "muted");
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setWordWrap(false);
    // A hidden widget takes no room in the layout, so the title then has the whole column to
    // itself.
    subtitle_->hide();
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    // Presses on the labels then land on the row itself.
    for (QLabel* label : {glyph, title_, subtitle_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SettingsEntry::setTitle(const QString& title) {
    setPlainText(title_, title);
    setAccessibleName(title);
}

void SettingsEntry::setSubtitle(const QString& subtitle) {
    setPlainText(subtitle_, subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    setAccessibleDescription(subtitle);
}

QSize SettingsEntry::sizeHint() const {
    const QSize content = layout()->sizeHint();
    // The vertical policy is Fixed, so layouts use this as the row's height: contents of 40 px
    // give 56, contents of 70 px give 70.
    return {content.width(), std::max(content.height(), kEntryHeight)};
}

void SettingsEntry::paintEvent(QPaintEvent*) {
    if (!isEnabled() || (!underMouse() && !hasFocus())) return;
    QPainter painter(this);
    QColor tint = QColor::fromRgba(currentTheme().colors.onSurface);
    // Focus wins over hover: a row with both gets 0.12, not the sum.
    tint.setAlphaF(hasFocus() ? 0.12 : 0.08);
    painter.fillRect(rect(), tint);
}

}  // namespace tavik::ui
