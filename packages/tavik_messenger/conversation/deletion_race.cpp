/*
 * Three flags turn the order of the deletion's answer and a poll's 401 into one decision.
 */
#include "tavik_messenger/conversation/deletion_race.h"

namespace tavik {

void DeletionRace::sent() {
    sent_ = true;
}

void DeletionRace::accepted() {
    sent_ = false;
    accepted_ = true;
}

bool DeletionRace::refused() {
    sent_ = false;
    // Read before the reset, so a second refusal does not run the expiry again.
    const bool waited = expiryWaiting_;
    expiryWaiting_ = false;
    return waited;
}

DeletionRace::Expiry DeletionRace::expiryMet() {
    if (accepted_) return Expiry::GiveWay;
    if (sent_) {
        expiryWaiting_ = true;
        return Expiry::Wait;
    }
    return Expiry::Run;
}

}  // namespace tavik
