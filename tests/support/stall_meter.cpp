/*
 * A precise 1 ms timer restarts a clock at each timeout and keeps the longest gap in nanoseconds,
 * so a blocked event loop shows as one long gap.
 */
#include "support/stall_meter.h"

#include <algorithm>

namespace tavik::test {

StallMeter::StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void StallMeter::start() {
    longest_ = 0;
    clock_.start();
    timer_.start();
}

double StallMeter::stop() {
    tick();
    timer_.stop();
    return static_cast<double>(longest_) / 1e6;
}

void StallMeter::tick() {
    longest_ = std::max(longest_, clock_.nsecsElapsed());
    clock_.restart();
}

}  // namespace tavik::test
