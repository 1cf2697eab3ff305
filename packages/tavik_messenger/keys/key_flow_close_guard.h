#pragma once

// Puts a key-flow screen's own rule in front of the close requests of its panel (Esc, and a close event
// where it gets one): the box closes only when `request` answers true, and a refusal may act instead (go back a
// step). As a page the navigator asks the screen itself through ui::BackInterceptor.

#include <QObject>
#include <QPointer>

#include <functional>

namespace tavik {

class KeyFlowFrame;

class KeyFlowCloseGuard : public QObject {
    Q_OBJECT
public:
    KeyFlowCloseGuard(KeyFlowFrame* frame, std::function<bool()> request);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyFlowFrame* frame_;
    std::function<bool()> request_;
    QPointer<QWidget> box_;
};

}  // namespace tavik
