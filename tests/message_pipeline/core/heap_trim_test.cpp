#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "message_pipeline/core/heap_trim.h"

namespace {

// The heap is trimmed once its free total has moved far enough since the last trim, whichever way, or once
// enough pages were faulted in since: reuse of freed space followed by freeing again makes resident pages
// that the net free total does not show.
TEST(TrimPolicyTest, TrimsAfterEnoughMovementOrFaultsSinceTheLastTrim) {
    constexpr std::size_t K = 1024;
    struct Look {
        std::size_t freeTotal;  // KiB
        std::size_t faulted;    // KiB faulted in so far, a running count
        bool trims;
    };
    struct Case {
        const char* what;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"a first look at a heap with much free trims", {{600, 0, true}}},
        {"a first look at a small free total does not", {{100, 0, false}}},
        {"a steady heap is left alone", {{600, 0, true}, {600, 8, false}, {600, 16, false}, {600, 24, false}}},
        {"growth counts up across looks", {{600, 0, true}, {700, 0, false}, {800, 0, false}, {900, 0, true}}},
        {"reuse then freeing again, seen between, trims", {{600, 0, true}, {400, 0, false}, {560, 0, true}}},
        {"small jitter adds up only slowly",
         {{600, 0, true}, {610, 0, false}, {600, 0, false}, {610, 0, false}, {600, 0, false}}},
        {"a burst of work between looks, net nothing freed, trims by its faults",
         {{600, 0, true}, {600, 300, true}, {600, 400, false}, {600, 700, true}}},
        {"faults count from the last trim, whatever triggered it",
         {{600, 200, true}, {600, 400, false}, {900, 420, true}, {900, 600, false}}},
    };
    for (const Case& c : cases) {
        tavik::heap_trim::TrimPolicy policy;
        for (std::size_t i = 0; i < c.looks.size(); ++i) {
            const Look& look = c.looks[i];
            EXPECT_EQ(policy.observe(look.freeTotal * K, look.faulted * K), look.trims) << c.what << ", look " << i;
        }
    }
}

}  // namespace
