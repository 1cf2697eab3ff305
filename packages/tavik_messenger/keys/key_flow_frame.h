#pragma once

// The frame of every key-password and account-password screen: a bar with a back button and the title cut
// to one line, a thin sweeping progress bar while busy, the body, and a full-width primary button. While busy
// both buttons are disabled, the focus leaves the frame, and its surface refuses Esc and system back. Once a
// new body is in and the frame is not busy, the focus goes to the body's first field, else to the primary
// button, else to the body's first button: the keyboard (Esc included) keeps working across steps.
// key_flow::showKeyFlow places it.
//
// Object names: "keyFlowBack", "keyFlowTitle", "keyFlowProgress", "keyFlowPrimary".

#include <QWidget>

#include <optional>

class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tavik {
namespace ui {
class ElidedLabel;
}

class KeyFlowFrame : public QWidget {
    Q_OBJECT
public:
    explicit KeyFlowFrame(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // Takes `body` over, replacing the one set before.
    void setBody(QWidget* body);
    // Makes the body a frameless scrolling page and returns its column, with the frame's margins and spacing.
    QVBoxLayout* scrollingColumn();
    QWidget* body() const { return body_; }
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    // None hides the primary button.
    void setPrimaryLabel(std::optional<QString> label);

    QToolButton* backButton() const { return back_; }
    QPushButton* primaryButton() const { return primary_; }

signals:
    void backClicked();
    void primaryClicked();

private:
    void retranslate();
    // After the next frame: the focus into the body, unless it already is there or the user put it elsewhere.
    void scheduleFocus();
    void focusStep();

    QToolButton* back_;
    ui::ElidedLabel* title_;
    QProgressBar* progress_;
    QTimer* sweep_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    QWidget* primaryRow_;
    QPushButton* primary_;
    bool busy_ = false;
    bool focusScheduled_ = false;
};

}  // namespace tavik
