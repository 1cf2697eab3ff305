#pragma once

// A labelled input with its help and error lines: the outlined field (outlined_line_edit.h), a muted help
// text of up to four lines below it, and an error text that replaces the look of the outline while set.
// Text is never trimmed here; what the user typed is what text() gives.
//
//     auto* server = new TextField(l10n::tr("s035"), this);
//     server->setObjectName("serverField");          // the line edit is "serverField.input"
//     server->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly);
//     connect(server, &TextField::submitted, this, &ConnectScreen::next);

#include <QWidget>

#include <functional>

class QLabel;

namespace tavik::ui {

class OutlinedLineEdit;

class TextField : public QWidget {
    Q_OBJECT
public:
    explicit TextField(const QString& label = {}, QWidget* parent = nullptr);

    OutlinedLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    void setText(const QString& text);
    void setLabel(const QString& label);
    void setHelp(const QString& help);
    void setError(const QString& error);
    QString error() const;
    // Input that must not be suggested, corrected or remembered by an input method (accounts, tokens).
    void setSensitive(bool sensitive);

    // The inner line edit follows: "<name>.input".
    void setObjectName(const QString& name);

    // Called on Enter in the field before the form sees the key: true when it took it (moved the focus on to
    // the next field), and the form's main action is then not pressed.
    void setEnterHandler(std::function<bool()> handler) { enterHandler_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // Enter in the field.
    void submitted();
    void textEdited(const QString& text);

private:
    OutlinedLineEdit* edit_;
    QLabel* help_;
    QLabel* error_;
    std::function<bool()> enterHandler_;
};

}  // namespace tavik::ui
