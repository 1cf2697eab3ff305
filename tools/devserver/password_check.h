#pragma once

// Password checks of requests, done off the server's thread: the hash takes milliseconds, and on the event
// loop it held up every other connection.

#include <functional>
#include <string>

#include "devserver/router.h"
#include "devserver/state.h"

namespace tavik::devserver {

// An answer that checks `password` against account `id`'s hash on a worker and then, back on the server's
// thread, goes on with `then` for that account. A wrong password, or one that changed meanwhile, is answered
// with `refusal`.
Reply afterPasswordCheck(State& state, const std::string& id, const std::string& password, Refusal refusal,
                         std::function<Reply(User&)> then);

}  // namespace tavik::devserver
