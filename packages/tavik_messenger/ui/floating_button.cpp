/*
 * Assembles a fixed-size tool button whose icon and shadow take their colours from the theme
 * current at the time of the call; placing it over the content is left to the caller.
 */
#include "tavik_messenger/ui/floating_button.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QToolButton>

#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

QToolButton* makeFloatingButton(std::string_view name, const QString& tooltip, QWidget* parent) {
    const ColorScheme& s = currentTheme().colors;
    auto* button = new QToolButton(parent);
    // The look comes from the style sheet's "floating" variant.
    button->setProperty("variant", QStringLiteral("floating"));
    button->setIcon(icon(name, s.onPrimaryContainer));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kFloatingButtonSize, kFloatingButtonSize);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    auto* shadow = new QGraphicsDropShadowEffect(button);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    QColor shade = QColor::fromRgba(s.shadow);
    // Sets the opacity to 30 %, whatever alpha the theme's shadow colour carries.
    shade.setAlphaF(0.3F);
    shadow->setColor(shade);
    // The button takes ownership of the effect.
    button->setGraphicsEffect(shadow);
    return button;
}

}  // namespace tavik::ui
