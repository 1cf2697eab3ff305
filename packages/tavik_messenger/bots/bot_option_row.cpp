/*
 * Puts a button and two labels together into one row and passes the button's changes on as the
 * row's own toggled signal. The button is held as a QAbstractButton, so reading, setting and
 * clicking take the same path for a check box and a switch. A click on the texts reaches the row,
 * which then toggles the button, so its change is reported just like a click on the button itself.
 */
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
    subtitle_->hide();
    // Both labels let the mouse through, so that press and release over the texts arrive at the
    // row and mouseReleaseEvent() gets its own coordinates.
    subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(box_, &QAbstractButton::toggled, this, &BotOptionRow::toggled);
    if (control == Control::Switch) {
        // The title is the switch's own label, as every on/off setting shows it; the subtitle goes under it.
        title_->hide();
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, ui::spacing::kXs);
        column->setSpacing(0);
        column->addWidget(box_, 0, Qt::AlignLeft);
        column->addWidget(subtitle_);
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, ui::spacing::kXs, 0, ui::spacing::kXs);
    row->setSpacing(ui::spacing::kM);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    // A check box is level with the title's first line rather than above it.
    row->addWidget(box_, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    // The box is at least one title line tall, so its tick sits level with the first line of a
    // title that wraps.
    box_->setMinimumHeight(title_->fontMetrics().height());
}

bool BotOptionRow::isChecked() const {
    return box_->isChecked();
}

void BotOptionRow::setCheckedQuietly(bool checked) {
    // Silences the box, whose signal the row forwards, until the end of this scope.
    const QSignalBlocker quiet(box_);
    box_->setChecked(checked);
}

void BotOptionRow::setTexts(const QString& title, const QString& subtitle) {
    ui::setPlainText(title_, title);
    // Only a switch draws the title itself. title_ is filled in both cases, because title() reads
    // it even while it is hidden.
    if (qobject_cast<ui::Switch*>(box_) != nullptr) box_->setText(title);
    ui::setPlainText(subtitle_, subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
    box_->setAccessibleName(title);
}

QString BotOptionRow::title() const {
    return title_->text();
}

// Not virtual in QObject: a call through a QWidget pointer names the row but not its box.
void BotOptionRow::setObjectName(const QString& name) {
    QWidget::setObjectName(name);
    box_->setObjectName(name + QStringLiteral(".box"));
}

void BotOptionRow::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release, so a press dragged out of the row before letting go changes nothing. The
    // enabled test is needed because toggle() also works on a disabled button.
    if (event->button() == Qt::LeftButton && box_->isEnabled() &&
        rect().contains(event->position().toPoint()))
        box_->toggle();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace tavik
