/*
 * Draws catalogue rows straight from the model's data. The constructor prepares the view,
 * sizeHint() reports the height that rowHeight() derives from the fonts, and paint() fills that
 * height from top to bottom. Both use the same padding, text styles and line count, so a layout
 * change in one has to be made in the other. Kind, title and subtitle come through the model's
 * roles, the enabled, hover and focus states through the option.
 */
#include "tavik_messenger/communities/community_catalog_delegate.h"

#include <QFontMetrics>
#include <QListView>
#include <QPainter>

#include <algorithm>

#include "tavik_messenger/communities/community_catalog_model.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik {
namespace {

constexpr int kIcon = 24;
constexpr int kPadding = 12;

// Replaces the colour's own alpha; the two are not multiplied.
QColor withAlpha(QRgb rgb, float alpha) {
    QColor color = QColor::fromRgba(rgb);
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

CommunityCatalogDelegate::CommunityCatalogDelegate(QListView* view) : QStyledItemDelegate(view) {
    view->setItemDelegate(this);
    // Without tracking, mouse moves are reported only while a button is held, and the hover tint
    // in paint() depends on them.
    view->setMouseTracking(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    // Valid only as long as sizeHint() gives the same height whatever a row's text is.
    view->setUniformItemSizes(true);
    view->setLayoutMode(QListView::SinglePass);
}

int CommunityCatalogDelegate::rowHeight() {
    const QFontMetrics title(ui::textFont(ui::TextStyle::BodyLarge));
    const QFontMetrics subtitle(ui::textFont(ui::TextStyle::BodyMedium));
    // With line spacings of 24 and 20 this gives 2 * 12 + 24 + 3 * 20 = 108 pixels, also for a row
    // with a short subtitle.
    return 2 * kPadding + title.lineSpacing() + kSubtitleLines * subtitle.lineSpacing();
}

QSize CommunityCatalogDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, rowHeight()};
}

void CommunityCatalogDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const ui::ColorScheme& colors = ui::currentTheme().colors;
    const QRect r = option.rect;
    const bool enabled = (option.state & QStyle::State_Enabled) != 0;
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (enabled && (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus))) {
        // Focus wins over hover: a row with both gets the stronger 0.12 tint.
        const bool focused = (option.state & QStyle::State_HasFocus) != 0;
        painter->fillRect(r, withAlpha(colors.onSurface, focused ? 0.12f : 0.08f));
    }
    // Disabled content at 38 % as everywhere in the theme.
    const float alpha = enabled ? 1.0f : 0.38f;

    const int left = r.left() + ui::spacing::kL;
    const QRect icon(left, r.top() + kPadding, kIcon, kIcon);
    painter->setFont(ui::iconFont(kIcon));
    painter->setPen(withAlpha(colors.onSurfaceVariant, alpha));
    painter->drawText(icon, Qt::AlignCenter,
                      ui::iconGlyph(index.data(CommunityCatalogModel::ChannelRole).toBool() ? "campaign" : "groups"));

    // QRect::right() is the last pixel inside the rectangle, so 1 is added to reach the edge: an
    // icon starting at 16 has right() at 39, and the gap starts at 40.
    const int textLeft = icon.right() + 1 + ui::spacing::kL;
    // In a very narrow view the difference is negative, hence the lower bound of 0.
    const int width = std::max(0, r.right() + 1 - ui::spacing::kL - textLeft);
    const QFont titleFont = ui::textFont(ui::TextStyle::BodyLarge);
    const QFont subtitleFont = ui::textFont(ui::TextStyle::BodyMedium);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    int y = r.top() + kPadding;
    painter->setFont(titleFont);
    painter->setPen(withAlpha(colors.onSurface, alpha));
    const QString title = index.data(Qt::DisplayRole).toString();
    // The cut to 1024 characters bounds the work of measuring a very long title on each paint.
    painter->drawText(QRect(textLeft, y, width, titleMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      titleMetrics.elidedText(title.left(1024), Qt::ElideRight, width));
    y += titleMetrics.lineSpacing();
    painter->setFont(subtitleFont);
    painter->setPen(withAlpha(colors.onSurfaceVariant, alpha));
    const QString subtitle = index.data(CommunityCatalogModel::SubtitleRole).toString();
    // A subtitle with fewer lines leaves the rest of the row blank.
    for (const QString& line : ui::clampLines(subtitle, subtitleFont, width, kSubtitleLines)) {
        painter->drawText(QRect(textLeft, y, width, subtitleMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += subtitleMetrics.lineSpacing();
    }
    painter->restore();
}

}  // namespace tavik
