#pragma once

// A check box with a wrapping title and an optional muted subtitle beside it, as the bot editor lists its
// switches, permissions and chats. A click on the texts toggles the box. Texts are plain: chat titles and
// names come from outside. The box is "<name>.box" once the row has its object name.

#include <QWidget>

class QCheckBox;
class QLabel;

namespace tavik {

class BotOptionRow : public QWidget {
    Q_OBJECT
public:
    explicit BotOptionRow(QWidget* parent = nullptr);

    QCheckBox* box() const { return box_; }
    bool isChecked() const;
    // Changes the tick without emitting toggled.
    void setCheckedQuietly(bool checked);
    void setTexts(const QString& title, const QString& subtitle = {});
    QString title() const;
    void setObjectName(const QString& name);

signals:
    void toggled(bool checked);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCheckBox* box_;
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace tavik
