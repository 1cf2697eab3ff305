#pragma once

// A check box with a wrapping title and an optional muted subtitle beside it, or an on/off switch labelled
// with the title and the subtitle under it, as the bot editor lists its switches (on/off settings),
// permissions and chats (choices among many). A click on the texts toggles the control. Texts are plain: chat titles and names come from outside. The control is
// "<name>.box" once the row has its object name.

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace tavik {

class BotOptionRow : public QWidget {
    Q_OBJECT
public:
    enum class Control { CheckBox, Switch };

    explicit BotOptionRow(Control control = Control::CheckBox, QWidget* parent = nullptr);

    QAbstractButton* box() const { return box_; }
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
    QAbstractButton* box_;
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace tavik
