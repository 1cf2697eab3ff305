#pragma once

// CPU time of this process's threads from /proc/self/task, so a benchmark can say which threads spent it.
// Threads of one name are summed (GStreamer names a streaming thread after its element and pad, such as
// "queue1:src"); a thread that ended during the span is not counted.

#include <map>
#include <string>

namespace tavik::bench {

class ThreadCpu {
public:
    // Takes the first reading.
    ThreadCpu();

    // Share of one core per thread name since construction over `seconds` of wall time, largest first, as
    // "name share%" items joined by ", "; names below `floor` (a share) are summed into "other".
    std::string report(double seconds, double floor = 0.002) const;

private:
    struct Reading {
        std::string name;
        long long ticks = 0;
    };
    static std::map<int, Reading> read();

    std::map<int, Reading> start_;
};

}  // namespace tavik::bench
