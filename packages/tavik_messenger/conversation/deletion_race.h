#pragma once

// An account deletion and the session's expiry can meet: once the server has accepted the deletion it ends
// every session of the account, so a poll may meet a 401 before the deletion's answer arrives. That 401 is
// the deletion's. This keeps where the deletion request stands and tells the expiry whether to run, wait for
// the answer, or give way to the deletion's own road.

namespace tavik {

class DeletionRace {
public:
    enum class Expiry { Run, Wait, GiveWay };

    // The request is on its way.
    void sent();
    // The server accepted the deletion: the session ends by the deletion's road.
    void accepted();
    // The server refused it. True when an expiry waited for this answer and must run now.
    bool refused();
    // A 401 met by a poll: what the expiry does. A waiting expiry is remembered for refused().
    Expiry expiryMet();
    bool isAccepted() const { return accepted_; }

private:
    bool sent_ = false;
    bool accepted_ = false;
    bool expiryWaiting_ = false;
};

}  // namespace tavik
