// The sign-in rules that need no server: registration checks, the error texts, the server dialog's origin
// and the account-link request's field and failures.
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>

#include "message_pipeline/core/errors.h"
#include "support/fake_client_ports.h"
#include "support/run_task.h"
#include "tavik_messenger/api/client_adapters.h"
#include "tavik_messenger/api/server_identity.h"
#include "tavik_messenger/keys/registration_checks.h"
#include "tavik_messenger/safety/safety_consent.h"
#include "tavik_messenger/session/session_store.h"
#include "tavik_messenger/signin/account_link_request.h"
#include "tavik_messenger/signin/server_settings.h"
#include "tavik_messenger/signin/sign_in_errors.h"

namespace tavik {
namespace {

using test::runTask;

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(RegistrationChecks, CountCodePointsAndBytesAndNeverTrim) {
    const std::string threeByte = "\xe2\x82\xac";  // the euro sign
    struct Case {
        const char* name;
        std::string password;
        std::string confirmation;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"twelve ASCII", "abcdefghijkl", "abcdefghijkl", std::nullopt},
        {"eleven ASCII", "abcdefghijk", "abcdefghijk", "s021"},
        {"twelve three-byte characters (36 bytes)", repeat(threeByte, 12), repeat(threeByte, 12),
         std::nullopt},
        {"eleven three-byte characters", repeat(threeByte, 11), repeat(threeByte, 11), "s021"},
        {"twenty-four three-byte characters (72 bytes)", repeat(threeByte, 24), repeat(threeByte, 24),
         std::nullopt},
        {"twenty-five three-byte characters (75 bytes)", repeat(threeByte, 25), repeat(threeByte, 25),
         "s021"},
        {"72 ASCII", repeat("a", 72), repeat("a", 72), std::nullopt},
        {"73 ASCII", repeat("a", 73), repeat("a", 73), "s021"},
        {"blanks count and are kept", "  abcdefghij", "  abcdefghij", std::nullopt},
        {"a trailing blank makes them differ", "abcdefghijkl ", "abcdefghijkl", "s027"},
        {"both checks fail: the mismatch wins", "short", "other", "s027"},
        {"empty", "", "", "s021"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(registration_checks::check(c.password, c.confirmation), c.refusal);
    }
}

TEST(SignInErrors, MapEveryFailureToItsText) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        ConnectionMode mode;
        const char* loginKind;
        const char* key;
    };
    const auto api = [](int status, const char* code) {
        return std::make_exception_ptr(ApiException(status, code));
    };
    const Case cases[] = {
        {"session not saved", std::make_exception_ptr(SessionSaveException()), ConnectionMode::Login,
         "username", "s017"},
        {"name taken", api(409, "username_taken"), ConnectionMode::Register, "username", "s019"},
        {"invalid user name", api(400, "invalid_username"), ConnectionMode::Register, "username", "s020"},
        {"invalid e-mail", api(400, "invalid_username"), ConnectionMode::Register, "email",
         "account_contact_invalid"},
        {"invalid login", api(400, "invalid_username"), ConnectionMode::Login, "username",
         "account_contact_invalid"},
        {"channel off", api(403, "contact_registration_unavailable"), ConnectionMode::Register, "phone",
         "account_channel_unavailable"},
        {"weak password", api(400, "invalid_password"), ConnectionMode::Register, "username", "s021"},
        {"wrong password", api(401, "invalid_credentials"), ConnectionMode::Login, "username", "s022"},
        {"too many", api(429, "too_many_attempts"), ConnectionMode::Login, "username", "s023"},
        {"registration off", api(403, "registration_disabled"), ConnectionMode::Register, "username", "s024"},
        {"auth down", api(503, "auth_unavailable"), ConnectionMode::Login, "username", "s025"},
        {"deletion pending", api(403, "account_deletion_pending"), ConnectionMode::Login, "username",
         "signin_deletion_pending"},
        {"other code", api(500, "internal_error"), ConnectionMode::Login, "username", "s026"},
        {"connection", std::make_exception_ptr(ConnectionError("refused")), ConnectionMode::Login, "username",
         "s026"},
        {"time-out", std::make_exception_ptr(TimeoutError("slow")), ConnectionMode::Token, "username",
         "s026"},
        {"unreadable answer", std::make_exception_ptr(FormatError("json")), ConnectionMode::Login, "username",
         "s026"},
        {"not https", std::make_exception_ptr(ArgumentError("Use HTTPS server origin")),
         ConnectionMode::Login, "username", "s026"},
        {"non-user token", std::make_exception_ptr(StateError("Use a user token")), ConnectionMode::Token,
         "username", "s026"},
        {"consent without version", std::make_exception_ptr(safety_ui::SafetyConsentError()),
         ConnectionMode::Login, "username", "safety_failed"},
        {"not an Error", std::make_exception_ptr(std::runtime_error("x")), ConnectionMode::Login, "username",
         "s026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign_in_errors::errorKey(c.error, c.mode, c.loginKind), c.key);
    }
}

TEST(ServerSettings, AcceptOnlyABareHttpsOrigin) {
    struct Case {
        std::string typed;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://chat.example.org", "https://chat.example.org"},
        {"  https://chat.example.org/  ", "https://chat.example.org"},
        {"https://chat.example.org:8443", "https://chat.example.org:8443"},
        {"HTTPS://Chat.Example.ORG", "https://chat.example.org"},
        {"http://chat.example.org", std::nullopt},
        {"https://chat.example.org/api", std::nullopt},
        {"https://chat.example.org/?a=1", std::nullopt},
        {"https://chat.example.org/#top", std::nullopt},
        {"https://user@chat.example.org", std::nullopt},
        {"chat.example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(server_settings::applyServer(c.typed), c.origin);
    }
}

TEST(ServerSettings, TheDefaultServersAliasBecomesItsPublicOrigin) {
    EXPECT_EQ(server_settings::applyServer(server_identity::defaultServerAlias() + "/"),
              client_adapters::defaultApiUrl());
}

TEST(AccountLinkRequest, PrefillAndValidateTheContact) {
    struct Case {
        std::string contact;
        std::string prefilled;
        bool valid;
    };
    const Case cases[] = {
        {"ann@example.org", "ann@example.org", true},
        {"+4915112345678", "+4915112345678", true},
        {"alice", "", false},
        {" +49151", "", false},  // not trimmed for the test
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contact);
        EXPECT_EQ(account_link_request::prefill(c.contact), c.prefilled);
        EXPECT_EQ(account_link_request::validate(c.contact),
                  c.valid ? std::nullopt : std::optional<std::string>("account_contact_invalid"));
    }
}

TEST(AccountLinkRequest, SendsTheTrimmedContactAsUsernameAndNamesItsFailures) {
    auto transport = std::make_shared<test::FakeMessageTransport>();
    transport->handler = [](const test::RecordedRequest&) { return boost::json::object{{"accepted", true}}; };
    EXPECT_EQ(runTask(account_link_request::submit(transport, "  ann@example.org ", "reset")), std::nullopt);
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].method, "POST");
    EXPECT_EQ(transport->requests[0].path, "/api/v1/auth/link/request");
    EXPECT_EQ(*transport->requests[0].body,
              (boost::json::value{{"username", "ann@example.org"}, {"purpose", "reset"}}));

    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* key;
    };
    const Case failures[] = {
        {"channel off", std::make_exception_ptr(ApiException(403, "contact_registration_unavailable")),
         "account_channel_unavailable"},
        {"limited", std::make_exception_ptr(ApiException(429, "too_many_attempts")), "password_limited"},
        {"other code", std::make_exception_ptr(ApiException(400, "invalid_request")), "account_link_failed"},
        {"no connection", std::make_exception_ptr(ConnectionError("down")), "account_link_failed"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        transport->handler = [error = c.error](const test::RecordedRequest&) -> boost::json::object {
            std::rethrow_exception(error);
        };
        EXPECT_EQ(runTask(account_link_request::submit(transport, "+4915112345678", "verify")), c.key);
    }
}

}  // namespace
}  // namespace tavik
