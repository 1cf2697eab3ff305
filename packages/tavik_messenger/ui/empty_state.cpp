/*
 * Lays out the placeholder once, in the constructor; later setText() calls change only the words
 * under the icon, whose glyph stays the same.
 */
#include "tavik_messenger/ui/empty_state.h"

#include <QLabel>
#include <QVBoxLayout>

#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/plain_label.h"

namespace tavik::ui {

EmptyState::EmptyState(std::string_view icon, QWidget* parent)
    : QWidget(parent), text_(plainLabel(QString(), TextStyle::BodyLarge, this, "muted")) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(spacing::kL, spacing::kL, spacing::kL, spacing::kL);
    column->setSpacing(spacing::kS);
    // With the stretch of 2 below the text, spare height splits 1 to 2: of 300 spare pixels, 100
    // go above the icon and 200 below the text.
    column->addStretch(1);
    QLabel* glyph = iconLabel(icon, 48, this);
    glyph->setProperty("tone", QStringLiteral("primary"));
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    text_->setAlignment(Qt::AlignCenter);
    column->addWidget(text_);
    column->addStretch(2);
}

void EmptyState::setText(const QString& text) {
    setPlainText(text_, text);
}

}  // namespace tavik::ui
