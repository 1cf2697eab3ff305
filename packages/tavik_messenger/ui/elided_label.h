#pragma once

// One line of plain text cut with an ellipsis when it does not fit (app-bar titles, list rows). The full
// text stays the accessible name and the tooltip when it is cut.

#include <QWidget>

#include "tavik_messenger/ui/type_scale.h"

namespace tavik::ui {

class ElidedLabel : public QWidget {
    Q_OBJECT
    // Read by the test build's hook, which reaches the widgets only through Qt's meta-object system.
    Q_PROPERTY(QString text READ text)
public:
    explicit ElidedLabel(TextStyle style = TextStyle::BodyMedium, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    // The text as painted now (elided or whole).
    QString shownText() const;
    void setColorRole(QPalette::ColorRole role);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTip();

    QString text_;
    QPalette::ColorRole role_ = QPalette::WindowText;
};

}  // namespace tavik::ui
