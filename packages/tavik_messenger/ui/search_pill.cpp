/*
 * Wraps a line edit in a styled pill that acts as one field: focus given to the pill goes to the
 * edit, and the edit's focus events come back through the filter to restyle the pill.
 */
#include "tavik_messenger/ui/search_pill.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "tavik_messenger/ui/emoji_line_edit.h"
#include "tavik_messenger/ui/icons.h"
#include "tavik_messenger/ui/metrics.h"
#include "tavik_messenger/ui/theme.h"

namespace tavik::ui {

SearchPill::SearchPill(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)) {
    setSurface(this, "search");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(spacing::kL, spacing::kXs, spacing::kL, spacing::kXs);
    row->setSpacing(spacing::kS);
    row->addWidget(iconLabel("search", 22, this));
    edit_->setProperty("variant", QStringLiteral("bare"));
    edit_->setMinimumHeight(40);
    edit_->setClearButtonEnabled(false);
    keepEmojiWhole(edit_);
    row->addWidget(edit_, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without the proxy, setFocus() on the pill would not put the cursor in the edit.
    setFocusProxy(edit_);
    edit_->installEventFilter(this);
}

bool SearchPill::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The edit holds the real focus, so the pill needs a property of its own for the style
        // sheet to match.
        setProperty("focused", event->type() == QEvent::FocusIn);
        repolish(this);
    }
    return QWidget::eventFilter(watched, event);
}

void SearchPill::setHint(const QString& hint) {
    edit_->setPlaceholderText(hint);
    edit_->setAccessibleName(hint);
}

void SearchPill::setObjectName(const QString& name) {
    // This hides QObject's non-virtual function: called through a QWidget pointer, the name would
    // reach the pill but not the edit.
    QWidget::setObjectName(name);
    edit_->setObjectName(name + QStringLiteral(".input"));
}

}  // namespace tavik::ui
