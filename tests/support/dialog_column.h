#pragma once

// Whether a dialog's content spans its column: as far from the dialog's left edge as from its right one.

#include <QWidget>

#include <gtest/gtest.h>

namespace tavik::test {

inline ::testing::AssertionResult spansItsDialog(QWidget* content) {
    if (content == nullptr) return ::testing::AssertionFailure() << "no content";
    QWidget* dialog = content->window();
    const int left = content->mapTo(dialog, QPoint(0, 0)).x();
    const int right = dialog->width() - left - content->width();
    if (left <= 0 || std::abs(left - right) > 1)
        return ::testing::AssertionFailure() << "content " << content->width() << " px wide in a "
                                             << dialog->width() << " px dialog: " << left << " px left, "
                                             << right << " px right";
    return ::testing::AssertionSuccess();
}

}  // namespace tavik::test
