#include "tavik_messenger/bots/bot_option_row.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/switch.h"

namespace tavik {

BotOptionRow::BotOptionRow(Control control, QWidget* parent)
    : QWidget(parent),
      box_(control == Control::Switch ? static_cast<QAbstractButton*>(new ui::Switch(QString(), this))
                                      : new QCheckBox(this)),
      title_(ui::plainLabel(QString(), ui::TextStyle::BodyLarge, this)),
      subtitle_(ui::plainLabel(QString(), ui::TextStyle::BodyMedium, this, "muted")) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, ui::spacing::kXs, 0, ui::spacing::kXs);
    row->setSpacing(ui::spacing::kM);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // A switch is level with its title; a check box with the title's first line.
    row->addWidget(box_, 0, control == Control::Switch ? Qt::AlignVCenter : Qt::AlignTop);
    row->addLayout(texts, 1);
    subtitle_->hide();
    // Level with the title's first line rather than above it.
    box_->setMinimumHeight(title_->fontMetrics().height());
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(box_, &QAbstractButton::toggled, this, &BotOptionRow::toggled);
}

bool BotOptionRow::isChecked() const {
    return box_->isChecked();
}

void BotOptionRow::setCheckedQuietly(bool checked) {
    const QSignalBlocker quiet(box_);
    box_->setChecked(checked);
}

void BotOptionRow::setTexts(const QString& title, const QString& subtitle) {
    ui::setPlainText(title_, title);
    ui::setPlainText(subtitle_, subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    box_->setAccessibleName(title);
}

QString BotOptionRow::title() const {
    return title_->text();
}

void BotOptionRow::setObjectName(const QString& name) {
    QWidget::setObjectName(name);
    box_->setObjectName(name + QStringLiteral(".box"));
}

void BotOptionRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && box_->isEnabled() &&
        rect().contains(event->position().toPoint()))
        box_->toggle();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tavik
