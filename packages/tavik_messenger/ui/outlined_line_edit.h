#pragma once

// The theme's text input: outlined, radius 24, dense (18 px sides, 14 px top and bottom), no fill. Its
// label floats: inside the box as placeholder while empty and unfocused, in a notch of the top border
// otherwise (Material's outlined field, drawn by hand because the style sheet cannot).

#include <QLineEdit>

namespace tavik::ui {

class OutlinedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit OutlinedLineEdit(QWidget* parent = nullptr);

    void setLabel(const QString& label);
    QString label() const { return label_; }
    // The error look (red outline and label).
    void setInvalid(bool invalid);
    // Whether the label sits in the top border now.
    bool labelFloats() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void syncPlaceholder();
    QColor backgroundBehind() const;

    QString label_;
    bool invalid_ = false;
};

}  // namespace tavik::ui
