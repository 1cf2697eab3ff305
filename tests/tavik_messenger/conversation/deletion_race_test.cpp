// An account deletion against the session's expiry: the 401 a poll meets while the request is out waits for
// its answer, gives way to an accepted deletion, and runs after a refusal.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tavik_messenger/conversation/deletion_race.h"

namespace tavik {
namespace {

using Expiry = DeletionRace::Expiry;

TEST(DeletionRaceTest, AnExpiryWaitsForTheDeletionsAnswer) {
    struct Case {
        const char* name;
        std::function<void(DeletionRace&)> before;
        Expiry met;
        bool runsAfterRefusal;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"no deletion", [](DeletionRace&) {}, Expiry::Run, false, false},
        {"request out, then refused", [](DeletionRace& r) { r.sent(); }, Expiry::Wait, true, false},
        {"accepted before the 401", [](DeletionRace& r) { r.sent(); r.accepted(); }, Expiry::GiveWay, false, true},
        {"refused before the 401", [](DeletionRace& r) { r.sent(); EXPECT_FALSE(r.refused()); }, Expiry::Run,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeletionRace race;
        c.before(race);
        EXPECT_EQ(race.expiryMet(), c.met);
        EXPECT_EQ(race.isAccepted(), c.accepted);
        EXPECT_EQ(race.refused(), c.runsAfterRefusal);
        // A waiting expiry runs once, not at every later answer.
        EXPECT_FALSE(race.refused());
    }
}

TEST(DeletionRaceTest, AnAnswerAcceptedWhileTheExpiryWaitsEndsByTheDeletionsRoad) {
    DeletionRace race;
    race.sent();
    EXPECT_EQ(race.expiryMet(), Expiry::Wait);
    race.accepted();
    EXPECT_TRUE(race.isAccepted());
    EXPECT_EQ(race.expiryMet(), Expiry::GiveWay);
}

}  // namespace
}  // namespace tavik
