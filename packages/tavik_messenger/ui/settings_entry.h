#pragma once

// One line of a settings page: an icon, a title and an optional subtitle, the whole row clickable and tinted
// while hovered or focused. The labels are children named "title" and "subtitle" (hidden until set).

#include <QAbstractButton>

#include <string_view>

class QLabel;

namespace tavik::ui {

class SettingsEntry : public QAbstractButton {
    Q_OBJECT
public:
    SettingsEntry(std::string_view icon, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // An empty subtitle hides its line.
    void setSubtitle(const QString& subtitle);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace tavik::ui
