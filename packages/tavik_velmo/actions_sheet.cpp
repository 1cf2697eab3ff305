/*
 * Turns a list of app bar actions into a column of clickable rows and shows it as a bottom sheet.
 * The constructor walks the list once, in order, and hands icon actions to addButton and menus to
 * addMenu. Click handlers hold their own copy of the command, because the caller's list may be
 * gone by the time of the click. Enabled states, texts and check marks are those of the moment the
 * sheet was built; nothing refreshes them while it is open.
 */
#include "tavik_velmo/actions_sheet.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "tavik_messenger/ui/bottom_sheet.h"
#include "tavik_messenger/ui/clamped_label.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/modal_surface.h"
#include "tavik_messenger/ui/switch.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"

namespace tavik::velmo {
namespace {

// Gives all rows their shared look; the object name, the enabled state and the click handler are
// left to the caller.
QPushButton* makeRow(const std::string& iconName, const QString& text, QWidget* parent, bool nested = false) {
    auto* row = new QPushButton(text, parent);
    row->setProperty("variant", QStringLiteral("row"));
    ui::applyTextStyle(row, ui::TextStyle::BodyLarge);
    row->setIcon(ui::icon(iconName));
    row->setIconSize(QSize(24, 24));
    row->setAccessibleName(text);
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(48);
    if (nested) row->setProperty("nested", true);
    return row;
}

}  // namespace

ActionsSheet::ActionsSheet(const QString& title, const std::vector<AppBarAction>& actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("actionsSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The title is a chat's name: the kit's label keeps its emoji sequences whole.
    auto* heading = new ui::ClampedLabel(2, ui::TextStyle::TitleLarge, this);
    heading->setObjectName(QStringLiteral("actionsSheet.title"));
    heading->setText(title);
    auto* headingRow = new QVBoxLayout;
    headingRow->setContentsMargins(ui::spacing::kXl, ui::spacing::kS, ui::spacing::kXl, ui::spacing::kM);
    headingRow->addWidget(heading);
    layout->addLayout(headingRow);
    for (int i = 0; i < static_cast<int>(actions.size()); ++i) {
        const AppBarAction& action = actions[static_cast<std::size_t>(i)];
        // The index counts positions in the whole action list, not rows of one kind: an icon, a
        // menu and another icon give row.0, group.1 and row.2.
        if (const auto* button = std::get_if<IconAction>(&action)) addButton(i, *button);
        if (const auto* menu = std::get_if<MenuAction>(&action)) addMenu(i, *menu);
    }
}

void ActionsSheet::addButton(int index, const IconAction& action) {
    QPushButton* row = makeRow(action.icon, action.tooltip, this);
    row->setObjectName(QStringLiteral("actionsSheet.row.%1").arg(index));
    row->setEnabled(static_cast<bool>(action.onPressed));
    connect(row, &QPushButton::clicked, this, [this, run = action.onPressed] {
        ui::closeSurface(this);
        if (run) run();
    });
    layout()->addWidget(row);
}

void ActionsSheet::addMenu(int index, const MenuAction& menu) {
    QPushButton* header = makeRow("tune", menu.tooltip, this);
    header->setObjectName(QStringLiteral("actionsSheet.group.%1").arg(index));
    header->setCheckable(true);
    // This layout lies on the button itself, which still paints its own icon and text; the stretch
    // pushes the arrow to the right edge.
    auto* trailing = new QHBoxLayout(header);
    trailing->setContentsMargins(0, 0, ui::spacing::kXl, 0);
    trailing->addStretch(1);
    QLabel* arrow = ui::iconLabel("expand_more", 24, header);
    arrow->setProperty("tone", QStringLiteral("muted"));
    trailing->addWidget(arrow);
    layout()->addWidget(header);

    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("actionsSheet.groupRows.%1").arg(index));
    auto* rows = new QVBoxLayout(group);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // The entries are asked for once, here, not on each unfolding. A menu without an items
    // function gives an empty group.
    const std::vector<MenuEntry> entries = menu.items ? menu.items() : std::vector<MenuEntry>{};
    for (const MenuEntry& entry : entries) {
        const auto* item = std::get_if<MenuItem>(&entry);
        if (item == nullptr) continue;  // dividers and the like are no choices
        QPushButton* row = makeRow("chevron_right", item->text, group, true);
        if (item->checkable) {
            // An on/off entry ends in the switch, as on/off settings do everywhere; the row takes the clicks
            // and the focus. No arrow in front: the entry opens nothing.
            QPixmap blank(row->iconSize() * row->devicePixelRatio());
            // With an icon size of 24 and a pixel ratio of 2 the pixmap has 48 by 48 pixels;
            // setting the ratio makes it count as 24 by 24 again, so the label starts where it
            // does in rows with a visible icon.
            blank.setDevicePixelRatio(row->devicePixelRatio());
            blank.fill(Qt::transparent);
            row->setIcon(QIcon(blank));
            auto* toggle = new ui::Switch(QString(), row);
            toggle->setObjectName(QStringLiteral("actionsSheet.switch.%1").arg(item->value));
            toggle->setChecked(item->checked);
            toggle->setEnabled(menu.enabled);
            toggle->setFocusPolicy(Qt::NoFocus);
            // The switch only displays the state: clicks pass through it to the row, whose handler
            // closes the sheet and reports the value.
            toggle->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* trailing = new QHBoxLayout(row);
            trailing->setContentsMargins(0, 0, ui::spacing::kXl, 0);
            trailing->addStretch(1);
            trailing->addWidget(toggle);
            row->setMinimumHeight(toggle->sizeHint().height());
            // The label keeps clear of the switch.
            row->setProperty("trailing", QStringLiteral("switch"));
        }
        row->setObjectName(QStringLiteral("actionsSheet.item.%1").arg(item->value));
        row->setEnabled(menu.enabled);
        if (item->checkable)
            row->setAccessibleDescription(item->checked ? QStringLiteral("checked") : QString());
        connect(row, &QPushButton::clicked, this, [this, select = menu.onSelected, value = item->value] {
            ui::closeSurface(this);
            if (select) select(value);
        });
        rows->addWidget(row);
    }
    // Starts folded to match the unchecked header and its expand_more arrow; from then on the
    // toggled handler below changes both together.
    group->hide();
    layout()->addWidget(group);
    connect(header, &QPushButton::toggled, this, [group, arrow](bool open) {
        group->setVisible(open);
        arrow->setText(ui::iconGlyph(open ? "expand_less" : "expand_more"));
    });
}

QCoro::Task<ui::PageResult> showActionsSheet(QWidget* context, const QString& title,
                                             const std::vector<AppBarAction>& actions) {
    // The title and the action list are read only while the sheet is built, before this function
    // returns, so callers may pass locals.
    auto* sheet = new ActionsSheet(title, actions);
    return ui::showBottomSheet(context, sheet, {.dismiss = ui::Dismiss::Always, .maxHeight = 0.8});
}

}  // namespace tavik::velmo
