/*
 * Marks a frameless QFrame with a dynamic property so the style sheet alone colours it.
 */
#include "tavik_messenger/ui/divider.h"

#include <QFrame>

namespace tavik::ui {

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    return line;
}

}  // namespace tavik::ui
