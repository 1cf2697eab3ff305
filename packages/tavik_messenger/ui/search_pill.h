#pragma once

// The search field of lists: a filled rounded pill with the search icon in front of a bare line edit, whose
// placeholder is the hint and whose accessible name follows it. While the line edit has the focus the pill
// shows the focused field's outline. The line edit is "<name>.input" once the
// pill has its object name (a screen may name the line edit itself instead).
//
//     auto* search = new SearchPill(this);
//     search->setObjectName("catalogSearch");
//     search->setHint(l10n::tr("s335"));
//     connect(search->lineEdit(), &QLineEdit::textChanged, ...);

#include <QWidget>

class QLineEdit;

namespace tavik::ui {

class SearchPill : public QWidget {
    Q_OBJECT
public:
    explicit SearchPill(QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return edit_; }
    void setHint(const QString& hint);
    void setObjectName(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edit_;
};

}  // namespace tavik::ui
