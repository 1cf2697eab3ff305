#pragma once

// The in-app notice of new messages: a snack at the foot of the window, above what keeps clear of snack bars
// (the composer), with the text and an open button on one line. It hides itself after a few seconds; a new
// one replaces the one on screen. It offers nothing to cancel: there is nothing to undo.

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace tavik {

class IncomingNotice : public QFrame {
    Q_OBJECT

public:
    // How long a notice stays when nobody acts on it.
    static constexpr int kDisplayMs = 4000;

    IncomingNotice(QWidget* window, std::function<void()> onOpen, const QString& text);

    QLabel* label() const { return label_; }
    QPushButton* openButton() const { return open_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void close();

    std::function<void()> onOpen_;
    QLabel* label_;
    QPushButton* open_;
};

namespace incoming_notice {

// Shows the notice in `context`'s window; `text` comes from outside and is shown as plain text. The open
// button hides the notice, then calls `onOpen`. Returns the notice, which deletes itself when it goes.
IncomingNotice* showIncomingNotice(QWidget* context, std::function<void()> onOpen, const QString& text);

}  // namespace incoming_notice

}  // namespace tavik
