#pragma once

// The longest time the Qt event loop went without delivering a 1 ms timer while it was running: what a
// person would see as the window standing still.

#include <QElapsedTimer>
#include <QTimer>

namespace tavik::test {

class StallMeter {
public:
    StallMeter();
    void start();
    // The longest stall since start(), in ms; the stretch up to this call counts too.
    double stop();

private:
    void tick();

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

}  // namespace tavik::test
