/*
 * Registers accounts, signs users in and out and schedules accounts for deletion. Registration and
 * login end in one of two answers: a session token for a verified account, or a notice that
 * verification is still required. Accounts lie in `state.users` by id, `state.logins` leads from a
 * login name to that id, and `state.sessions` holds the tokens. Handlers that deal with a password
 * answer in two steps, so what was looked up in the first must be looked up or handed over again
 * in the second.
 */
#include <QRegularExpression>

#include <memory>

#include "devserver/password_check.h"
#include "devserver/route_groups.h"
#include "devserver/router.h"
#include "devserver/state.h"
#include "message_pipeline/core/json.h"

namespace tavik::devserver {
namespace {

// The pattern has to cover the whole text: unanchored, "[a-z0-9_]{3,32}" would accept "NO abc!"
// for the "abc" within it.
bool matches(const char* pattern, const std::string& text) {
    const QRegularExpression expression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
    return expression.match(QString::fromStdString(text)).hasMatch();
}

// What each kind of login may look like.
bool validLogin(const std::string& kind, const std::string& login) {
    if (kind == "username") return matches("[a-z0-9_]{3,32}", login);
    if (kind == "email") return login.size() <= 254 && matches("[^@\\s]+@[^@\\s]+\\.[^@\\s]+", login);
    if (kind == "phone") return matches("\\+[0-9]{7,15}", login);
    return false;
}

// Opens a session and describes it. issueToken must have stored the session under the token it
// returns, as at() throws for a missing key.
boost::json::object signedIn(State& state, const User& user) {
    const std::string token = state.issueToken(user.id);
    boost::json::object answer;
    answer["token"] = token;
    answer["expires_at"] = state.sessions.at(token).expiresAt;
    answer["verification_required"] = false;
    return answer;
}

// Carries no token: an unverified account gets no session from register or login.
boost::json::object verificationRequired() {
    boost::json::object answer;
    answer["verification_required"] = true;
    return answer;
}

Reply registerAccount(State& state, const Request& request) {
    const auto body = request.strictJsonBody();
    const std::string login = json::requireString(body, "username");
    const std::string password = json::requireString(body, "password");
    const std::string kind = json::optionalString(body, "login_kind").value_or("username");
    if (kind != "username" && kind != "email" && kind != "phone") throw Refusal(400, "invalid_request");

    const bool byContact = kind != "username";
    // Kinds of contact that are switched off are refused before the login is looked at, so the
    // client learns that the way itself is closed and not that its address is wrong.
    if ((kind == "email" && !state.accountOptions.email) ||
        (kind == "phone" && !state.accountOptions.phone)) {
        throw Refusal(403, "contact_registration_unavailable");
    }
    if (!validLogin(kind, login)) throw Refusal(400, "invalid_username");
    // Accounts by e-mail or phone get their password through the verification link, so they come without one.
    if (!byContact && !acceptablePassword(password)) throw Refusal(400, "invalid_password");
    if (state.logins.contains(login)) throw Refusal(409, "username_taken");

    // The hash is made on a worker; the name is checked again once it is back, as another registration may
    // have taken it meanwhile.
    auto hash = std::make_shared<PasswordHash>();
    // Both functions may run after this handler has returned, so they own copies of what they need
    // and share the hash through the pointer. The first leaves `state` alone, as it runs on the
    // worker; the second does all the reading and writing of accounts.
    return Reply::after([hash, password] { *hash = PasswordHash::of(password); },
                        [&state, hash, login, kind, byContact]() -> Reply {
                            if (state.logins.contains(login)) throw Refusal(409, "username_taken");
                            User user;
                            // A username serves as the account's id. An account by e-mail or phone
                            // gets a random id instead, since ids appear in answers, such as those
                            // about calls, where the address should not.
                            user.id = byContact ? "u" + randomHex(8) : login;
                            user.login = login;
                            user.loginKind = kind;
                            user.password = std::move(*hash);
                            // An account by e-mail or phone starts unverified whatever
                            // `verifyRegistrations` says; the option matters for usernames alone.
                            user.verified = !byContact && !state.verifyRegistrations;
                            state.logins[login] = user.id;
                            // std::move is only a cast here, so `user.id` is still whole when it
                            // is read as the key. After the assignment `user` is emptied, and the
                            // answer must be made from `stored`.
                            const auto& stored = state.users[user.id] = std::move(user);
                            return Reply::json(stored.verified ? signedIn(state, stored) : verificationRequired());
                        });
}

Reply login(State& state, const Request& request) {
    const auto body = request.strictJsonBody();
    const std::string login = json::requireString(body, "username");
    const std::string password = json::requireString(body, "password");
    const auto id = state.logins.find(login);
    // An unknown login gets the same status and code as a wrong password, so the answer does not
    // tell which of the two was wrong.
    if (id == state.logins.end()) throw Refusal(401, "invalid_credentials");
    return afterPasswordCheck(state, id->second, password, Refusal(401, "invalid_credentials"),
                              [&state](User& user) {
                                  // An account waiting for deletion keeps its record and its login
                                  // name, so it has to be turned away here or it could open new
                                  // sessions.
                                  if (user.deletionPending) throw Refusal(403, "account_deletion_pending");
                                  return Reply::json(user.verified ? signedIn(state, user) : verificationRequired());
                              });
}

Reply me(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    boost::json::object answer;
    answer["kind"] = "user";
    answer["id"] = user.id;
    return Reply::json(answer);
}

// Ends the one session whose token came with the request; the user's other sessions go on.
Reply logout(State& state, const Request& request) {
    state.requireUser(request);
    state.sessions.erase(request.bearerToken());
    return Reply::json({});
}

// Schedules the account for deletion and ends all its sessions. A wrong password is a 403, not a 401: the
// session itself is fine and must not look expired.
Reply deleteAccount(State& state, const Request& request) {
    const User& user = state.requireUser(request);
    const auto body = request.strictJsonBody();
    const std::string password = json::requireString(body, "password");
    // "confirm" must be present and true; a false one is refused before the password is checked.
    if (!json::requireBool(body, "confirm")) throw Refusal(400, "confirmation_required");
    return afterPasswordCheck(state, user.id, password, Refusal(403, "invalid_credentials"), [&state](User& account) {
        const std::string id = account.id;
        account.deletionPending = true;
        // Sessions are keyed by token, so all of them are searched for the user's id. The session
        // that sent this request goes too, and its token is of no use afterwards.
        std::erase_if(state.sessions, [&id](const auto& session) { return session.second.userId == id; });
        boost::json::object answer;
        answer["status"] = "pending";
        return Reply::json(answer);
    });
}

// Asks for no session, since a client needs it before it has an account: it tells which kinds of
// contact registerAccount will accept.
Reply accountOptions(State& state, const Request&) {
    boost::json::object answer;
    answer["email"] = state.accountOptions.email;
    answer["phone"] = state.accountOptions.phone;
    return Reply::json(answer);
}

}  // namespace

// The handlers, and the second steps of register, login and delete, refer to `state`, so it must
// outlive the router and any answer still under way.
void addAuthRoutes(Router& router, State& state) {
    State* s = &state;
    router.add("POST", "/api/v1/auth/register", [s](const Request& r) { return registerAccount(*s, r); });
    router.add("POST", "/api/v1/auth/login", [s](const Request& r) { return login(*s, r); });
    router.add("GET", "/api/v1/me", [s](const Request& r) { return me(*s, r); });
    router.add("POST", "/api/v1/auth/logout", [s](const Request& r) { return logout(*s, r); });
    router.add("POST", "/api/v1/auth/delete", [s](const Request& r) { return deleteAccount(*s, r); });
    router.add("GET", "/api/v1/auth/options", [s](const Request& r) { return accountOptions(*s, r); });
}

}  // namespace tavik::devserver
