#include "tavik_messenger/ui/theme.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QComboBox>
#include <QFrame>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/rounded_shape.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {
namespace {

Theme& stored() {
    static Theme theme;
    return theme;
}

QColor c(QRgb rgb, double opacity = 1.0) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

// The switch of an on/off menu entry: the switch's own track at the entry's end, with the gap a switch keeps
// from its label; entries are tall enough to hold it.
constexpr int kMenuSwitchHeight = Switch::kTrackHeight;
constexpr int kMenuSwitchWidth = Switch::kTrackWidth;
constexpr int kMenuSwitchGap = 16;
constexpr int kMenuSwitchEndMargin = 12;
constexpr int kMenuEntryMinHeight = kMenuSwitchHeight + 8;

bool onOffEntry(const QStyleOption* option) {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    return item != nullptr && item->menuItemType == QStyleOptionMenuItem::Normal &&
           item->checkType == QStyleOptionMenuItem::NonExclusive;
}

QString hex(QRgb rgb) {
    return QColor::fromRgb(rgb).name(QColor::HexRgb);
}

// Fusion with the theme's check boxes: Fusion outlines an unchecked box in a shade of the window colour,
// too faint to see on the surface; Material draws it in onSurfaceVariant and fills a checked one with the
// primary colour and an onPrimary tick.
class ThemeStyle : public QProxyStyle {
    // The focus indicator of buttons (round, tab, icon and common buttons), shown only while the focus moves
    // by keyboard: a ring inside the button's shape in its content colour, which stands out on its fill.
    static void drawButtonFocus(const QStyleOption* option, QPainter* painter, const QWidget* widget) {
        if (!option->state.testFlag(State_KeyboardFocusChange)) return;
        const QString variant = widget->property("variant").toString();
        const QRectF ring = QRectF(widget->rect()).adjusted(2, 2, -2, -2);
        const qreal radius = variant == QLatin1String("tab") || variant == QLatin1String("row")
                                 ? 2.0
                                 : std::min<qreal>(18.0, ring.height() / 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // On a fill the ring takes the content colour; on the page, the primary colour.
        const bool filled = variant == QLatin1String("filled") || variant == QLatin1String("tonal") ||
                            variant == QLatin1String("destructive");
        painter->setPen(QPen(filled ? option->palette.color(QPalette::ButtonText) : c(stored().colors.primary), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(ring.adjusted(1, 1, -1, -1), radius, radius);
        painter->restore();
    }

    // A menu's background and edge in the rounded shape its window is cut to (rounded_shape.h).
    static void drawMenuPanel(PrimitiveElement element, const QStyleOption* option, QPainter* painter) {
        const ColorScheme& s = stored().colors;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_PanelMenu) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(c(s.surface));
        } else {
            painter->setPen(QPen(c(s.outlineVariant), 1));
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawRoundedRect(edge, kPopupRadius, kPopupRadius);
        painter->restore();
    }

public:
    ThemeStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // Menus get room above the first entry and around each one, so that scripts with tall marks (Devanagari)
    // do not touch the edges; drawn by the base style, which keeps its check boxes (a style sheet rule for
    // menus would drop them).
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_MenuVMargin) return 6;
        if (metric == PM_MenuHMargin) return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    // Drop-down lists open below their field (above it where the window has no room) as a list, instead of
    // a menu laid over the field and whatever stands above it; their rounded list draws its own edge.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ComboBox_Popup) return 0;
        if (hint == SH_ComboBox_PopupFrameStyle) return QFrame::NoFrame;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // Menus and the windows of drop-down lists get rounded corners.
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        if (qobject_cast<QMenu*>(widget) != nullptr || widget->inherits("QComboBoxPrivateContainer"))
            keepRounded(widget);
    }
    using QProxyStyle::polish;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_MenuItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            if (item != nullptr && item->menuItemType != QStyleOptionMenuItem::Separator) {
                result.setHeight(std::max(result.height() + 8, kMenuEntryMinHeight));
            }
            if (onOffEntry(option)) result.rwidth() += kMenuSwitchGap + kMenuSwitchWidth;
        }
        return result;
    }

    // A menu's on/off entries are drawn as the entry's text with a switch at its end, as on/off settings are
    // elsewhere, instead of Fusion's check box in front.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || item == nullptr) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The entry under the pointer in the secondary container, as list rows are, not in the saturated
        // primary colour.
        const ColorScheme& s = stored().colors;
        QStyleOptionMenuItem soft(*item);
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            soft.palette.setColor(group, QPalette::Highlight, c(s.secondaryContainer));
            soft.palette.setColor(group, QPalette::HighlightedText, c(s.onSecondaryContainer));
        }
        if (!onOffEntry(option)) {
            QProxyStyle::drawControl(element, &soft, painter, widget);
            return;
        }
        QStyleOptionMenuItem plain(soft);
        plain.checkType = QStyleOptionMenuItem::NotCheckable;
        plain.checked = false;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        const QRect& rect = item->rect;
        const QRectF track(rect.right() - kMenuSwitchEndMargin - kMenuSwitchWidth,
                           rect.center().y() - kMenuSwitchHeight / 2.0 + 0.5, kMenuSwitchWidth, kMenuSwitchHeight);
        paintSwitch(painter, track, item->checked, item->state.testFlag(State_Enabled), false, false);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect &&
            (qobject_cast<const QPushButton*>(widget) != nullptr || qobject_cast<const QToolButton*>(widget) != nullptr)) {
            drawButtonFocus(option, painter, widget);
            return;
        }
        if (element == PE_PanelMenu || element == PE_FrameMenu) {
            drawMenuPanel(element, option, painter);
            return;
        }
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const ColorScheme& s = stored().colors;
        const bool enabled = option->state.testFlag(State_Enabled);
        const bool on = option->state.testFlag(State_On) || option->state.testFlag(State_NoChange);
        const bool focused =
            option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange);
        const double alpha = enabled ? 1.0 : 0.38;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(c(enabled ? s.primary : s.onSurface, alpha));
            painter->drawRoundedRect(box, 2, 2);
            QPen tick(c(enabled ? s.onPrimary : s.surface), std::max(1.5, box.width() / 7.0));
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            painter->setPen(tick);
            painter->setBrush(Qt::NoBrush);
            const double w = box.width();
            const double h = box.height();
            if (option->state.testFlag(State_NoChange)) {
                painter->drawLine(QPointF(box.left() + w * 0.25, box.center().y()),
                                  QPointF(box.right() - w * 0.25, box.center().y()));
            } else {
                QPainterPath path(QPointF(box.left() + w * 0.22, box.top() + h * 0.52));
                path.lineTo(box.left() + w * 0.42, box.top() + h * 0.72);
                path.lineTo(box.left() + w * 0.78, box.top() + h * 0.30);
                painter->drawPath(path);
            }
        } else {
            painter->setPen(QPen(c(enabled ? s.onSurfaceVariant : s.onSurface, alpha), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        }
        if (focused) {
            painter->setPen(QPen(c(s.primary), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(-1.5, -1.5, 1.5, 1.5), 3, 3);
        }
        painter->restore();
    }
};

}  // namespace

QString rgba(QRgb color, double opacity) {
    const QColor col = QColor::fromRgb(color);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(col.red())
        .arg(col.green())
        .arg(col.blue())
        .arg(qRound(opacity * 255));
}

QPalette themePalette(const Theme& theme) {
    const ColorScheme& s = theme.colors;
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        const double text = off ? 0.38 : 1.0;
        p.setColor(group, QPalette::Window, c(theme.pageBackground));
        p.setColor(group, QPalette::WindowText, c(s.onSurface, text));
        p.setColor(group, QPalette::Base, c(s.surface));
        p.setColor(group, QPalette::AlternateBase, c(s.surfaceVariant));
        p.setColor(group, QPalette::Text, c(s.onSurface, text));
        p.setColor(group, QPalette::PlaceholderText, c(s.onSurfaceVariant, off ? 0.38 : 1.0));
        p.setColor(group, QPalette::Button, c(s.surface));
        p.setColor(group, QPalette::ButtonText, c(s.onSurface, text));
        p.setColor(group, QPalette::BrightText, c(s.onError));
        p.setColor(group, QPalette::Highlight, c(s.primary, off ? 0.38 : 1.0));
        p.setColor(group, QPalette::HighlightedText, c(s.onPrimary));
        p.setColor(group, QPalette::Link, c(s.primary));
        p.setColor(group, QPalette::LinkVisited, c(s.tertiary));
        p.setColor(group, QPalette::ToolTipBase, c(s.inverseSurface));
        p.setColor(group, QPalette::ToolTipText, c(s.inverseOnSurface));
        p.setColor(group, QPalette::Light, c(s.surface));
        p.setColor(group, QPalette::Midlight, c(s.outlineVariant));
        p.setColor(group, QPalette::Mid, c(s.outline));
        p.setColor(group, QPalette::Dark, c(s.outline));
        p.setColor(group, QPalette::Shadow, c(s.shadow, 0.3));
    }
    return p;
}

QString themeStyleSheet(const Theme& theme) {
    const ColorScheme& s = theme.colors;
    const InputStyle& in = theme.input;
    QString css;
    // Containers.
    css += QStringLiteral(
               "QWidget[surface=\"page\"] { background: %1; }"
               "QWidget[surface=\"bar\"] { background: %2; }"
               "QWidget[surface=\"sheet\"] { background: %3; border-top-left-radius: 28px;"
               " border-top-right-radius: 28px; }"
               "QWidget[surface=\"card\"] { background: %3; }"
               "QWidget[surface=\"panel\"] { background: %3; border-radius: 12px; }"
               "QWidget[surface=\"snack\"] { background: %4; border-radius: 4px; }"
               "QWidget[surface=\"snack\"] QLabel { color: %5; }")
               .arg(hex(theme.pageBackground), hex(theme.appBarBackground), hex(s.surface),
                    hex(s.inverseSurface), hex(s.inverseOnSurface));
    // Dialogs are raised above the page and have an edge: the window around them may have the same colour.
    css += QStringLiteral("QDialog { background: %1; border: 1px solid %2; }")
               .arg(hex(raisedSurface(theme)), hex(s.outlineVariant));
    // Text tones.
    css += QStringLiteral(
               "QLabel[tone=\"muted\"] { color: %1; }"
               "QLabel[tone=\"error\"] { color: %2; }"
               "QLabel[tone=\"primary\"] { color: %3; }")
               .arg(hex(s.onSurfaceVariant), hex(s.error), hex(s.primary));
    // Outlined text inputs: no fill, the floating label sits in the top border (text_field.h).
    css += QStringLiteral(
               "QLineEdit[outlined=\"true\"] { background: transparent; color: %1; border: 1px solid %2;"
               " border-radius: %3px; padding: %4px %5px; margin-top: 8px; selection-background-color: %6;"
               " selection-color: %1; }"
               "QLineEdit[outlined=\"true\"]:focus { border: 2px solid %7; padding: %8px %9px; }"
               "QLineEdit[outlined=\"true\"][invalid=\"true\"] { border-color: %10; }"
               "QLineEdit[outlined=\"true\"]:disabled { color: %11; border-color: %12; }")
               .arg(hex(s.onSurface), hex(s.outline))
               .arg(in.radius)
               .arg(in.verticalPadding)
               .arg(in.horizontalPadding)
               .arg(hex(s.primaryContainer), hex(s.primary))
               .arg(in.verticalPadding - 1)
               .arg(in.horizontalPadding - 1)
               .arg(hex(s.error), rgba(s.onSurface, 0.38), rgba(s.onSurface, 0.12));
    // A text area's document keeps a margin of its own inside the padding.
    constexpr int kDocumentMargin = 4;
    // Multi-line inputs and drop-downs in the outlined field's shape, focus colour and padding (setOutlined).
    css += QStringLiteral(
               "QPlainTextEdit[outlined=\"true\"], QTextEdit[outlined=\"true\"] { background: transparent; color: %1;"
               " border: 1px solid %2; border-radius: %3px; padding: %4px %5px; selection-background-color: %6;"
               " selection-color: %1; }"
               "QPlainTextEdit[outlined=\"true\"]:focus, QTextEdit[outlined=\"true\"]:focus { border: 2px solid %7;"
               " padding: %8px %9px; }"
               "QComboBox[outlined=\"true\"] { background: transparent; color: %1; border: 1px solid %2;"
               " border-radius: %3px; padding: %10px %14px; min-height: 20px; }"
               "QComboBox[outlined=\"true\"]:focus, QComboBox[outlined=\"true\"]:on { border: 2px solid %7;"
               " padding: %11px %15px; }"
               "QComboBox[outlined=\"true\"]::drop-down { width: 24px; subcontrol-origin: padding;"
               " subcontrol-position: center right; }"
               "QPlainTextEdit[outlined=\"true\"]:disabled, QTextEdit[outlined=\"true\"]:disabled,"
               " QComboBox[outlined=\"true\"]:disabled { color: %12; border-color: %13; }")
               .arg(hex(s.onSurface), hex(s.outline))
               .arg(in.radius)
               .arg(in.verticalPadding - kDocumentMargin)
               .arg(in.horizontalPadding - kDocumentMargin)
               .arg(hex(s.primaryContainer), hex(s.primary))
               .arg(in.verticalPadding - kDocumentMargin - 1)
               .arg(in.horizontalPadding - kDocumentMargin - 1)
               .arg(in.verticalPadding)
               .arg(in.verticalPadding - 1)
               .arg(rgba(s.onSurface, 0.38), rgba(s.onSurface, 0.12))
               .arg(in.horizontalPadding)
               .arg(in.horizontalPadding - 1);
    // The list of an outlined drop-down: rounded, in the surface colour, its rows' text where the field's
    // text stands (one border and the field's padding in), the chosen row in the secondary container. The
    // row's delegate keeps a margin of its own before the text.
    constexpr int kItemTextMargin = 3;
    css += QStringLiteral(
               "QComboBox[outlined=\"true\"] QAbstractItemView { background: %1; color: %2; border: 1px solid %3;"
               " border-radius: %4px; padding: %5px 0px; outline: none; }"
               "QComboBox[outlined=\"true\"] QAbstractItemView::item { min-height: 40px; padding: 0px %6px;"
               " border: none; color: %2; }"
               "QComboBox[outlined=\"true\"] QAbstractItemView::item:hover { background: %7; }"
               "QComboBox[outlined=\"true\"] QAbstractItemView::item:selected { background: %8; color: %9; }")
               .arg(hex(s.surface), hex(s.onSurface), hex(s.outlineVariant))
               .arg(kPopupRadius)
               .arg(spacing::kS)
               .arg(in.horizontalPadding - kItemTextMargin)
               .arg(rgba(s.onSurface, 0.08), hex(s.secondaryContainer), hex(s.onSecondaryContainer));
    // Buttons.
    css +=
        QStringLiteral(
            "QPushButton { border: none; border-radius: 20px; padding: 10px 24px; min-height: 20px; }"
            "QPushButton[variant=\"filled\"] { background: %1; color: %2; }"
            "QPushButton[variant=\"filled\"]:hover { background: %3; }"
            "QPushButton[variant=\"tonal\"] { background: %4; color: %5; }"
            "QPushButton[variant=\"outlined\"] { background: transparent; color: %1; border: 1px solid %6; }"
            "QPushButton[variant=\"text\"] { background: transparent; color: %1; padding: 10px 12px; }"
            "QPushButton[variant=\"text\"]:hover, QPushButton[variant=\"outlined\"]:hover { background: %7; }"
            "QPushButton[variant=\"destructive\"] { background: %8; color: %9; }"
            "QPushButton:disabled { background: %10; color: %11; border-color: %10; }"
            "QPushButton[variant=\"text\"]:disabled { background: transparent; }")
            .arg(hex(s.primary), hex(s.onPrimary), rgba(s.primary, 0.92), hex(s.secondaryContainer),
                 hex(s.onSecondaryContainer), hex(s.outline), rgba(s.primary, 0.08), hex(s.error),
                 hex(s.onError))
            .arg(rgba(s.onSurface, 0.12), rgba(s.onSurface, 0.38));
    css += QStringLiteral(
               "QToolButton[variant=\"icon\"] { background: transparent; border: none; border-radius: 20px;"
               " padding: 8px; }"
               "QToolButton[variant=\"icon\"]:hover { background: %1; }"
               "QToolButton[variant=\"icon\"]:pressed { background: %2; }"
               "QToolButton[variant=\"icon\"]:focus { border: 2px solid %6; padding: 6px; }"
               "QToolButton[variant=\"floating\"] { background: %3; border: none; border-radius: 12px; padding: 8px; }"
               "QToolButton[variant=\"floating\"]:hover { background: %4; }"
               "QToolButton[variant=\"floating\"]:disabled { background: %5; }"
               "QToolButton[variant=\"floating\"]:focus { border: 2px solid %6; padding: 6px; }")
               .arg(rgba(s.onSurface, 0.08), rgba(s.onSurface, 0.12), hex(s.primaryContainer),
                    hex(s.secondaryContainer), rgba(s.onSurface, 0.12), hex(s.primary));
    // Segmented selector: outlined segments, the chosen one in the secondary container.
    css +=
        QStringLiteral(
            "QToolButton[segment] { background: transparent; color: %1; border: 1px solid %2;"
            " padding: 8px 12px; min-height: 22px; }"
            "QToolButton[segment=\"first\"] { border-top-left-radius: 20px; border-bottom-left-radius: 20px;"
            " border-right: none; }"
            "QToolButton[segment=\"middle\"] { border-right: none; }"
            "QToolButton[segment=\"last\"] { border-top-right-radius: 20px; border-bottom-right-radius: "
            "20px; }"
            "QToolButton[segment=\"only\"] { border-radius: 20px; }"
            "QToolButton[segment]:checked { background: %3; color: %4; }"
            "QToolButton[segment]:hover:!checked { background: %5; }"
            "QToolButton[segment]:disabled { color: %6; }")
            .arg(hex(s.onSurface), hex(s.outline), hex(s.secondaryContainer), hex(s.onSecondaryContainer),
                 rgba(s.onSurface, 0.08), rgba(s.onSurface, 0.38));
    // List rows of sheets and menus.
    css +=
        QStringLiteral(
            "QPushButton[variant=\"row\"] { background: transparent; color: %1; border-radius: 0px;"
            " padding: 12px 24px; text-align: left; }"
            "QPushButton[variant=\"row\"][nested=\"true\"] { padding-left: 40px; }"
            "QPushButton[variant=\"row\"][trailing=\"switch\"] { padding-right: 92px; }"
            "QPushButton[variant=\"row\"]:hover { background: %2; }"
            "QPushButton[variant=\"row\"]:disabled { background: transparent; color: %3; }"
            "QPushButton[variant=\"snack\"] { background: transparent; color: %4; padding: 10px 12px; }")
            .arg(hex(s.onSurface), rgba(s.onSurface, 0.08), rgba(s.onSurface, 0.38), hex(s.inversePrimary));
    // A filled search pill (a container holding an icon and a bare line edit) and flat tabs.
    css += QStringLiteral(
               "QWidget[surface=\"search\"] { background: %1; border-radius: 24px; border: 2px solid transparent; }"
               "QWidget[surface=\"search\"][focused=\"true\"] { border-color: %6; }"
               "QLineEdit[variant=\"bare\"] { background: transparent; border: none; color: %2; }"
               "QPushButton[variant=\"tab\"] { background: transparent; border: none; color: %3;"
               " padding: 12px 8px; border-radius: 0px; }"
               "QPushButton[variant=\"tab\"]:checked { color: %4; }"
               "QPushButton[variant=\"tab\"]:hover { background: %5; }")
               .arg(rgba(s.surface, 0.5), hex(s.onSurface), hex(s.onSurfaceVariant), hex(s.primary),
                    rgba(s.onSurface, 0.08), hex(s.primary));
    css += QStringLiteral("QFrame[divider=\"true\"] { background: %1; border: none; }")
               .arg(hex(s.outlineVariant));
    css += QStringLiteral(
               "QToolTip { background: %1; color: %2; border: none; border-radius: 4px; padding: 4px 8px; }"
               "QScrollArea { background: transparent; border: none; }"
               "QScrollArea > QWidget > QWidget { background: transparent; }")
               .arg(hex(s.inverseSurface), hex(s.inverseOnSurface));
    return css;
}

void applyTheme(const Theme& theme, std::string_view languageCode) {
    stored() = theme;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) return;
    // The font the platform gave, before any language adapted it.
    static const QFont platformFont = QApplication::font();
    // Once per application: under the style sheet QApplication::style() is the sheet's wrapper around it.
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = new ThemeStyle;
        QApplication::setStyle(style);
    }
    QFont base = platformFont;
    base.setPixelSize(textFont(TextStyle::BodyMedium).pixelSize());
    QApplication::setFont(l10n::localizedTheme(base, languageCode));
    QApplication::setPalette(themePalette(theme));
    // Set after the font and every time: under a style sheet, widgets take a new application font only
    // when they are polished again.
    app->setStyleSheet(QString());
    app->setStyleSheet(themeStyleSheet(theme));
}

void installTheme(const Theme& theme) {
    applyTheme(theme, l10n::language());
    // One binding for the process: a second install replaces the theme it applies.
    static QMetaObject::Connection binding;
    QObject::disconnect(binding);
    binding = QObject::connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, &l10n::notifier(),
                               [] { applyTheme(stored(), l10n::language()); });
}

const Theme& currentTheme() {
    return stored();
}

QRgb raisedSurface(const Theme& theme) {
    constexpr double kTint = 0.11;
    const QColor surface = QColor::fromRgb(theme.colors.surface);
    const QColor tint = QColor::fromRgb(theme.colors.primary);
    const auto mix = [](int a, int b) { return static_cast<int>(std::lround(a * (1 - kTint) + b * kTint)); };
    return qRgb(mix(surface.red(), tint.red()), mix(surface.green(), tint.green()), mix(surface.blue(), tint.blue()));
}

void setSurface(QWidget* widget, const char* role) {
    widget->setAttribute(Qt::WA_StyledBackground, true);
    widget->setProperty("surface", QString::fromLatin1(role));
}

void setOutlined(QWidget* widget) {
    widget->setProperty("outlined", true);
    if (auto* frame = qobject_cast<QFrame*>(widget)) frame->setFrameShape(QFrame::NoFrame);
    // The list's rows take their padding from the style sheet only through a styled delegate.
    if (auto* combo = qobject_cast<QComboBox*>(widget)) combo->setItemDelegate(new QStyledItemDelegate(combo));
}

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace tavik::ui
