#include "tavik_messenger/ui/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "tavik_messenger/ui/buttons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

PageBar makePageBar(QWidget* page) {
    auto* bar = new QWidget(page);
    ui::setSurface(bar, "bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(ui::spacing::kXs, ui::spacing::kXs, ui::spacing::kL, ui::spacing::kXs);
    row->setSpacing(ui::spacing::kXs);
    QToolButton* back = ui::makeIconButton("arrow_back", QString(), bar);
    QLabel* title = ui::plainLabel(QString(), ui::TextStyle::TitleLarge, bar);
    title->setWordWrap(false);
    row->addWidget(back);
    row->addWidget(title, 1);
    return {bar, back, title};
}

}  // namespace tavik::ui
