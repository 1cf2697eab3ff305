#pragma once

// The snack bar of a main window: short messages at the bottom, one at a time, each with an optional action
// button, hiding by themselves after their duration. Messages shown while one is up wait in order.
//
//     SnackBar::of(this)->post({l10n::tr("s060")});
//     SnackBar::of(this)->post({text, l10n::tr("s061"), [] { ... }});
//
// Text is plain: it may hold names or server texts. A bar is as high as its text (one line: 48 px) and stands
// above the widgets that keep clear of it (keepClearOfSnackBars), so that it never covers the composer.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QRect;
class QTimer;

namespace tavik::ui {

struct SnackMessage {
    QString text;
    QString actionText;            // no button when empty
    std::function<void()> action;  // runs after the bar has hidden
    std::chrono::milliseconds duration{4000};
};

// Snack bars and the window's other notices at its foot stand above `widget` while it is shown.
void keepClearOfSnackBars(QWidget* widget);
// Where a notice `height` high stands in `window`: centred, at most snackWidth wide, 16 px above the foot of
// the window or above the highest shown widget that keeps clear of it.
QRect snackGeometry(QWidget* window, int height);
int snackWidth(QWidget* window);
// The contents of a snack: the text, then its action button at the end of the same line.
QHBoxLayout* makeSnackRow(QWidget* snack, QLabel* text, QPushButton* action);
// Whether `widget` keeps clear of snack bars (for the notices that follow its moves).
bool keepsClearOfSnackBars(const QObject* widget);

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
