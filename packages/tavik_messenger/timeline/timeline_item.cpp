/*
 * Stacks a date chip, an unread divider and the entry's view in one column. setHeader makes the
 * first two on demand and from then on only shows or hides them, so their order rests on the
 * positions at which they are inserted. Their texts come from retranslate, which setHeader calls
 * after a change. The height functions count only what is shown.
 */
#include "tavik_messenger/timeline/timeline_item.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme_colors.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik {

namespace spacing = ui::spacing;

TimelineItem::TimelineItem(QWidget* view, QWidget* parent) : QWidget(parent) {
    setObjectName("timeline.item");
    column_ = new QVBoxLayout(this);
    // The bubble keeps its own 10 px below it; more here would widen the gap between messages.
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    setView(view);
}

void TimelineItem::makeChip() {
    chipRow_ = new QWidget(this);
    auto* chipLine = new QHBoxLayout(chipRow_);
    chipLine->setContentsMargins(0, spacing::kM, 0, spacing::kM);
    chip_ = ui::plainLabel({}, ui::TextStyle::LabelMedium, chipRow_);
    chip_->setObjectName("timeline.dayChip");
    chip_->setWordWrap(false);
    chip_->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 12px; padding: 4px 12px; }")
                             .arg(QColor(ui::kLightScheme3056D3.secondaryContainer).name(),
                                  QColor(ui::kLightScheme3056D3.onSecondaryContainer).name()));
    // The stretches on both sides keep the chip as wide as its text and centered; without them its
    // background would span the whole row.
    chipLine->addStretch();
    chipLine->addWidget(chip_);
    chipLine->addStretch();
    column_->insertWidget(0, chipRow_);
}

void TimelineItem::makeDivider() {
    divider_ = ui::plainLabel({}, ui::TextStyle::LabelMedium, this, "primary");
    divider_->setObjectName("timeline.unreadDivider");
    divider_->setAlignment(Qt::AlignCenter);
    divider_->setContentsMargins(0, spacing::kS, 0, spacing::kS);
    // A chip made after the divider goes in at 0 and pushes it down, so the chip stays on top
    // whichever comes first.
    column_->insertWidget(chipRow_ != nullptr ? 1 : 0, divider_);
}

bool TimelineItem::chipShown() const {
    // isHidden reads the row's own state; isVisible would also be false whenever a parent is not
    // on screen.
    return chipRow_ != nullptr && !chipRow_->isHidden();
}

bool TimelineItem::dividerShown() const {
    return divider_ != nullptr && !divider_->isHidden();
}

void TimelineItem::setHeader(std::optional<QDate> day, bool unreadDivider) {
    // Checks what is shown as well as the stored day, so a call with neither day nor divider on a
    // fresh item ends here and makes no widgets.
    if (day == day_ && chipShown() == day.has_value() && dividerShown() == unreadDivider) return;
    day_ = day;
    if (day && chipRow_ == nullptr) makeChip();
    if (unreadDivider && divider_ == nullptr) makeDivider();
    if (chipRow_ != nullptr) chipRow_->setVisible(day.has_value());
    if (divider_ != nullptr) divider_->setVisible(unreadDivider);
    // Chip and divider are made with empty text and get it here, once both exist.
    retranslate();
}

void TimelineItem::setView(QWidget* view) {
    // The old view is deleted at once, so callers must not pass the view already held, nor call
    // this from one of the old view's own handlers.
    if (view_ != nullptr) {
        column_->removeWidget(view_);
        delete view_;
    }
    view_ = view;
    if (view_ != nullptr) {
        view_->setParent(this);
        column_->addWidget(view_);
        // Changing the parent hides a widget, so it has to be shown again.
        view_->show();
    }
}

void TimelineItem::retranslate() {
    if (divider_ != nullptr) divider_->setText(l10n::tr("s206"));
    if (day_ && chip_ != nullptr) {
        const QLocale locale(QString::fromStdString(l10n::language()));
        chip_->setText(locale.toString(*day_, QLocale::LongFormat));
    }
}

int TimelineItem::viewTop() const {
    int top = 0;
    const int width = this->width();
    // heightForWidth gives -1 where the height does not depend on the width; the size hint then
    // stands in.
    if (chipShown()) top += chipRow_->heightForWidth(width) > 0 ? chipRow_->heightForWidth(width)
                                                                : chipRow_->sizeHint().height();
    if (dividerShown()) top += divider_->heightForWidth(width) > 0 ? divider_->heightForWidth(width)
                                                                   : divider_->sizeHint().height();
    return top;
}

// Takes the width as an argument, so a height can be asked for before the item is resized, while
// viewTop goes by the current width.
int TimelineItem::heightAt(int width) const {
    const int h = column_->heightForWidth(width);
    return h > 0 ? h : column_->sizeHint().height();
}

}  // namespace tavik
