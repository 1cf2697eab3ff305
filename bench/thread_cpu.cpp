/*
 * Measures CPU use per thread as the difference between two readings of the kernel's per-thread
 * tick counters. The constructor stores the first reading by thread id; each report takes a fresh
 * one, subtracts the stored ticks and sums the differences by name. The stored reading isn't
 * replaced, so repeated reports all cover the span since construction.
 */
#include "thread_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tavik::bench {

ThreadCpu::ThreadCpu() : start_(read()) {}

std::map<int, ThreadCpu::Reading> ThreadCpu::read() {
    std::map<int, Reading> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A thread can end between the listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ...: the name may hold spaces and parentheses, so it ends at the last ')'.
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        // The text after ") " begins at field 3, the state, so counting starts there; fields 14
        // and 15 are user and system time in clock ticks.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        out[std::stoi(entry.path().filename().string())] = {line.substr(open + 1, close - open - 1), utime + stime};
    }
    return out;
}

std::string ThreadCpu::report(double seconds, double floor) const {
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<std::string, long long> byName;
    for (const auto& [tid, now] : read()) {
        const auto before = start_.find(tid);
        // A thread started after construction has no earlier reading and counts from zero.
        byName[now.name] += now.ticks - (before == start_.end() ? 0 : before->second.ticks);
    }
    std::vector<std::pair<std::string, double>> shares;
    double other = 0;
    for (const auto& [name, ticks] : byName) {
        // For example, 250 ticks at 100 per second over 5 s give 0.5, printed as 50.0%.
        const double share = static_cast<double>(ticks) / tick / seconds;
        if (share < floor) other += share;
        else shares.emplace_back(name, share);
    }
    std::sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (other > 0) shares.emplace_back("other", other);
    std::string text;
    char item[160];
    for (const auto& [name, share] : shares) {
        std::snprintf(item, sizeof item, "%s%s %.1f%%", text.empty() ? "" : ", ", name.c_str(), share * 100);
        text += item;
    }
    return text;
}

}  // namespace tavik::bench
