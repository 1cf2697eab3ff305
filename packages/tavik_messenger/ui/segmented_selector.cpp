/*
 * Keeps a row of checkable buttons in an exclusive group, with each segment's value stored as a
 * property on its button. Clicks come in through the group and leave as chosen(); setValue() and
 * setSegments() check a button directly and stay silent. Lookups by value go through button(), and
 * value() reads the group's checked button, so no separate copy of the choice can drift.
 */
#include "tavik_messenger/ui/segmented_selector.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {

SegmentedSelector::SegmentedSelector(QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)), group_(new QButtonGroup(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    group_->setExclusive(true);
    // The id is the button's index in buttons_. idClicked reports clicks only, not setChecked().
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        emit chosen(buttons_[static_cast<std::size_t>(id)]->property("value").toString());
    });
}

void SegmentedSelector::setSegments(const std::vector<Segment>& segments) {
    // Read before the buttons go, because the choice lives in them.
    const QString previous = value();
    for (QToolButton* button : buttons_) {
        group_->removeButton(button);
        // Deleted at once, so pointers obtained earlier from button() do not survive this call.
        delete button;
    }
    buttons_.clear();
    const int count = static_cast<int>(segments.size());
    for (int i = 0; i < count; ++i) {
        const Segment& segment = segments[static_cast<std::size_t>(i)];
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setText(segment.text);
        button->setAccessibleName(segment.text);
        button->setEnabled(segment.enabled);
        button->setProperty("value", segment.value);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setCursor(Qt::PointingHandCursor);
        applyTextStyle(button, TextStyle::LabelLarge);
        // A single segment is both first and last, so that case is tested first. Three segments
        // give first, middle, last; two give first, last.
        const char* position = count == 1 ? "only" : i == 0 ? "first" : i == count - 1 ? "last" : "middle";
        button->setProperty("segment", QString::fromLatin1(position));
        group_->addButton(button, i);
        row_->addWidget(button);
        buttons_.push_back(button);
    }
    // Uses the selector's object name as it is now, so that name has to be set before the
    // segments.
    nameButtons();
    // A previous choice that is now disabled is not restored. With a disabled and b and c enabled,
    // a previous a ends as b; with none enabled, nothing is checked and value() is empty.
    if (QToolButton* again = button(previous); again != nullptr && again->isEnabled()) {
        again->setChecked(true);
        return;
    }
    for (QToolButton* b : buttons_) {
        if (b->isEnabled()) {
            b->setChecked(true);
            break;
        }
    }
}

void SegmentedSelector::setSegmentText(const QString& value, const QString& text) {
    if (QToolButton* b = button(value)) {
        b->setText(text);
        b->setAccessibleName(text);
    }
}

void SegmentedSelector::setSegmentEnabled(const QString& value, bool enabled) {
    // Disabling the chosen segment does not move the choice.
    if (QToolButton* b = button(value)) b->setEnabled(enabled);
}

void SegmentedSelector::setValue(const QString& value) {
    // The exclusive group unchecks the former button; an unknown value leaves the choice as it
    // was.
    if (QToolButton* b = button(value)) b->setChecked(true);
}

QString SegmentedSelector::value() const {
    QAbstractButton* checked = group_->checkedButton();
    return checked != nullptr ? checked->property("value").toString() : QString();
}

QToolButton* SegmentedSelector::button(const QString& value) const {
    for (QToolButton* b : buttons_) {
        // With duplicate values the leftmost button is found.
        if (b->property("value").toString() == value) return b;
    }
    return nullptr;
}

void SegmentedSelector::nameButtons() {
    for (QToolButton* b : buttons_)
        b->setObjectName(objectName() + QLatin1Char('.') + b->property("value").toString());
}

}  // namespace tavik::ui
