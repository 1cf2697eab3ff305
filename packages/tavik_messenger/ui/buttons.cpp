/*
 * Creates push and icon buttons and tags them with dynamic properties that name their look or
 * role. The variant goes through nameOf both at creation and on a later change, so the two agree
 * on the strings. Layout rows and the main-action mark are set up here too, but no clicks are
 * connected.
 */
#include "tavik_messenger/ui/buttons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {
namespace {

const char* nameOf(ButtonVariant variant) {
    switch (variant) {
        case ButtonVariant::Filled:
            return "filled";
        case ButtonVariant::Tonal:
            return "tonal";
        case ButtonVariant::Outlined:
            return "outlined";
        case ButtonVariant::Text:
            return "text";
        case ButtonVariant::Destructive:
            return "destructive";
    }
    // Reached only by a value outside the enum, which then looks like a filled button.
    return "filled";
}

}  // namespace

QPushButton* makeButton(ButtonVariant variant, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    applyTextStyle(button, TextStyle::LabelLarge);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("variant", QString::fromLatin1(nameOf(variant)));
    return button;
}

void setButtonVariant(QPushButton* button, ButtonVariant variant) {
    button->setProperty("variant", QString::fromLatin1(nameOf(variant)));
    // Qt does not re-evaluate property-based style rules on its own once a widget is polished.
    repolish(button);
}

QToolButton* makeIconButton(std::string_view name, const QString& tooltip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setProperty("variant", QStringLiteral("icon"));
    // The colour is that of the theme at creation, and nothing here recolours the icon later.
    button->setIcon(icon(name, currentTheme().colors.onSurfaceVariant));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

void setMainAction(QPushButton* button) {
    // This only sets a mark, and it does not clear it from another button in the same form.
    button->setProperty(kMainActionProperty, true);
}

QHBoxLayout* dialogActions(QPushButton* dismiss, QPushButton* accept) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing::kS);
    // The stretch takes the spare width and so pushes both buttons to the row's end. The row has
    // no parent, so the caller must add it to a layout.
    row->addStretch(1);
    row->addWidget(dismiss);
    row->addWidget(accept);
    return row;
}

}  // namespace tavik::ui
