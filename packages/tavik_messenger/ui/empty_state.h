#pragma once

// What a list shows when it has nothing to show: a large icon in the primary colour over a muted, centred
// text, both standing in the upper part of the room the list leaves.

#include <QWidget>

#include <string_view>

class QLabel;

namespace tavik::ui {

class EmptyState : public QWidget {
    Q_OBJECT
public:
    explicit EmptyState(std::string_view icon, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    void setText(const QString& text);

private:
    QLabel* text_;
};

}  // namespace tavik::ui
