#pragma once

namespace tavik {

// When a change to the account document reaches the file. Either way the change becomes visible only once
// a write holding it has completed.
enum class WriteMode {
    // Written before the operation completes, together with every change held until then.
    now,
    // Kept out of sight until ReliableClient::writeHeld() (or the next operation of the `now` kind) writes
    // it with the others: a poll cycle's changes cost one write of the whole file, not one each.
    held,
};

}  // namespace tavik
