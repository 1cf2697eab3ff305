#pragma once

// The snack bar of a main window: short messages at the bottom, one at a time, each with an optional action
// button, hiding by themselves after their duration. Messages shown while one is up wait in order.
//
//     SnackBar::of(this)->post({l10n::tr("s060")});
//     SnackBar::of(this)->post({text, l10n::tr("s061"), [] { ... }});
//
// Text is plain: it may hold names or server texts.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace tavik::ui {

struct SnackMessage {
    QString text;
    QString actionText;            // no button when empty
    std::function<void()> action;  // runs after the bar has hidden
    std::chrono::milliseconds duration{4000};
};

class SnackBar : public QWidget {
    Q_OBJECT
public:
    // The bar of the main window `context` belongs to; made on first use.
    static SnackBar* of(QWidget* context);

    void post(SnackMessage message);
    // Hides the current message now; the next one follows.
    void dismissCurrent();
    // What is shown now (empty when nothing), and how many wait.
    QString currentText() const;
    int waiting() const { return static_cast<int>(queue_.size()); }
    QPushButton* actionButton() const { return button_; }

signals:
    void messageShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SnackBar(QWidget* window);
    void showNext();
    void place();

    QWidget* window_;
    QLabel* text_;
    QPushButton* button_;
    QTimer* timer_;
    std::deque<SnackMessage> queue_;
    std::function<void()> action_;
    bool showing_ = false;
};

}  // namespace tavik::ui
