#pragma once

// Two users with DH identities, each pinning the other's published key: what the key dialogs leave behind
// before a DH chat can send.

#include <string>

#include "support/run_task.h"
#include "tavik_messenger/keys/dh_controller.h"

namespace tavik::test {

inline void pairDhKeys(DhController& a, const std::string& aUser, DhController& b, const std::string& bUser) {
    if (!a.hasVault()) runTask(a.create("key password of " + aUser));
    if (!b.hasVault()) runTask(b.create("key password of " + bUser));
    runTask(a.trust(bUser, *runTask(a.fetchKey(bUser))));
    runTask(b.trust(aUser, *runTask(b.fetchKey(aUser))));
}

}  // namespace tavik::test
