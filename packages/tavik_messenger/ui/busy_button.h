#pragma once

// A filled button that runs an asynchronous action: while it runs the button is disabled and shows a
// spinner (and, when given, a busy text), and a second click cannot start it twice. The action is a
// function returning a task; it must catch the failures it expects and show them itself. What escapes is
// caught here so that nothing leaves the click handler, and reported through `failed`.
//
//     submit->setAction([screen = QPointer(this)] { return ConnectScreen::connectNow(screen); });

#include <qcoro/qcorotask.h>
#include <QPushButton>

#include <functional>

class QVariantAnimation;

namespace tavik::ui {

class BusyButton : public QPushButton {
    Q_OBJECT
public:
    using Action = std::function<QCoro::Task<void>()>;

    explicit BusyButton(const QString& text = {}, QWidget* parent = nullptr);

    void setAction(Action action);
    // The label while busy; the normal text when empty.
    void setBusyText(const QString& text);
    // Shows the busy state without an action of its own (a screen whose whole form is busy).
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    // Runs the action as a click does; does nothing while busy.
    void trigger();

    QSize sizeHint() const override;

signals:
    void failed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<BusyButton> button, Action action);
    void showText();

    Action action_;
    QString idleText_;
    QString busyText_;
    bool busy_ = false;
    QVariantAnimation* spin_;
};

}  // namespace tavik::ui
