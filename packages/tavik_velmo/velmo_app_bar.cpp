/*
 * Builds the bar's row of widgets once and afterwards only changes their texts. The bar keeps a
 * copy of the last accepted request in request_, and the back button and the menu read it at the
 * moment of the click, so update needs no new connections to swap commands. Whether there is a
 * back button is settled in the constructor and stays fixed for the life of the widget.
 */
#include "tavik_velmo/velmo_app_bar.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/elided_label.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"
#include "tavik_messenger/ui/type_scale.h"
#include "tavik_velmo/actions_sheet.h"

namespace tavik::velmo {
namespace {

constexpr int kBarHeight = 64;

}  // namespace

VelmoAppBar::VelmoAppBar(const AppBarRequest& request, QWidget* parent)
    : QWidget(parent),
      request_(request),
      title_(new ui::ElidedLabel(ui::TextStyle::TitleLarge, this)),
      subtitle_(new ui::ElidedLabel(ui::TextStyle::LabelSmall, this)),
      menu_(ui::makeIconButton("menu", {}, this)) {
    setObjectName(QStringLiteral("appBar"));
    ui::setSurface(this, "bar");
    setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(ui::spacing::kXs, 0, ui::spacing::kXs, 0);
    row->setSpacing(ui::spacing::kXs);
    // Off the root view back_ is created; on it back_ stays null, which retranslate has to check,
    // and a plain gap takes its place.
    if (!request.isRoot) {
        back_ = ui::makeIconButton("arrow_back", {}, this);
        back_->setObjectName(QStringLiteral("appBar.back"));
        connect(back_, &QToolButton::clicked, this, [this] {
            if (request_.onBack) request_.onBack();
        });
        row->addWidget(back_);
    } else {
        row->addSpacing(ui::spacing::kM);
    }

    // The edition's bar title: the kit's title style, larger and bold.
    QFont titleFont = ui::textFont(ui::TextStyle::TitleLarge);
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    title_->setFont(titleFont);
    title_->setObjectName(QStringLiteral("appBar.title"));
    subtitle_->setObjectName(QStringLiteral("appBar.subtitle"));
    subtitle_->setColorRole(QPalette::PlaceholderText);
    showTitles();
    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(0);
    // The equal stretches above and below centre the titles vertically. A hidden subtitle takes no
    // space, so a lone title sits in the middle.
    titles->addStretch(1);
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    titles->addStretch(1);
    row->addLayout(titles, 1);

    menu_->setObjectName(QStringLiteral("appBar.menu"));
    connect(menu_, &QToolButton::clicked, this, &VelmoAppBar::openActions);
    row->addWidget(menu_);

    connect(&l10n::notifier(), &l10n::LanguageNotifier::languageChanged, this, &VelmoAppBar::retranslate);
    retranslate();
}

bool VelmoAppBar::update(const AppBarRequest& request) {
    // Checked before request_ is overwritten, so a refused request leaves the old titles and
    // commands working; the caller then needs a new bar.
    if (request.isRoot != request_.isRoot) return false;
    request_ = request;
    showTitles();
    return true;
}

void VelmoAppBar::showTitles() {
    title_->setText(request_.title);
    subtitle_->setText(request_.subtitle);
    subtitle_->setVisible(!request_.subtitle.isEmpty());
}

void VelmoAppBar::openActions() {
    // The sheet runs the chosen command itself; nothing waits for it here.
    showActionsSheet(this, request_.title, request_.actions);
}

void VelmoAppBar::retranslate() {
    if (back_ != nullptr) {
        // Both buttons show only an icon, so the tooltip text doubles as the name for screen
        // readers.
        back_->setToolTip(l10n::tr("s082"));
        back_->setAccessibleName(back_->toolTip());
    }
    menu_->setToolTip(l10n::tr("velmo_menu"));
    menu_->setAccessibleName(menu_->toolTip());
}

}  // namespace tavik::velmo
