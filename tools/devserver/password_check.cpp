/*
 * Splits a password check into a slow step that works only on copies and a shared flag, and a
 * follow-up that finds the account again in the state before going on.
 */
#include "devserver/password_check.h"

#include <memory>

namespace tavik::devserver {

Reply afterPasswordCheck(State& state, const std::string& id, const std::string& password, Refusal refusal,
                         std::function<Reply(User&)> then) {
    auto checked = std::make_shared<bool>(false);
    const PasswordHash hash = state.users.at(id).password;
    return Reply::after([checked, hash, password] { *checked = hash.matches(password); },
                        [&state, checked, hash, id, refusal, then = std::move(then)]() -> Reply {
                            const auto user = state.users.find(id);
                            // The account may have gone or got a new password while the hash ran,
                            // so a match against the old copy alone is not enough.
                            if (!*checked || user == state.users.end() ||
                                user->second.password.digest != hash.digest)
                                throw refusal;
                            return then(user->second);
                        });
}

}  // namespace tavik::devserver
