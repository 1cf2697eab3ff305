/*
 * Builds a progress bar whose equal minimum and maximum make Qt show endless motion.
 */
#include "tavik_messenger/ui/busy_bar.h"

#include <QProgressBar>

namespace tavik::ui {

QProgressBar* makeBusyBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

}  // namespace tavik::ui
