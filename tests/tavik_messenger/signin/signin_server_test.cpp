// The local server's sign-in, account-link, password, safety and bot endpoints, as the client relies on them.
#include <gtest/gtest.h>

#include "message_pipeline/core/json.h"
#include "tavik_messenger/api/devserver_fixture.h"

namespace tavik {
namespace {

using test::outcomeOf;
using test::runTask;
namespace bj = boost::json;

// "ok", or the status and error code of the refusal.
template <class T>
std::string refusalOf(QCoro::Task<T>&& task) {
    const auto outcome = outcomeOf(std::move(task));
    return outcome.kind == "api" ? std::to_string(outcome.status) + " " + outcome.text : outcome.kind;
}

class SignInServerTest : public test::DevServerTest {};

TEST_F(SignInServerTest, RegistrationCanBeMadeToAwaitVerification) {
    server_.state().verifyRegistrations = true;
    const bj::object answer =
        runTask(transport()->authenticate("alice", "correct horse battery", std::nullopt, true));
    EXPECT_EQ(json::compact(answer), R"({"verification_required":true})");
    const bj::object login =
        runTask(transport()->authenticate("alice", "correct horse battery", std::nullopt, false));
    EXPECT_FALSE(login.contains("token"));
}

TEST_F(SignInServerTest, TokensExpireAfterTheConfiguredLifetime) {
    server_.state().tokenLifetimeSeconds = 60;
    const auto before = devserver::nowSeconds();
    const bj::object answer =
        runTask(transport()->authenticate("alice", "correct horse battery", std::nullopt, true));
    const auto expiresAt = json::requireInt(answer, "expires_at");
    EXPECT_GE(expiresAt, before + 60);
    EXPECT_LE(expiresAt, devserver::nowSeconds() + 60);

    server_.state().tokenLifetimeSeconds = -1;
    const bj::object stale =
        runTask(transport()->authenticate("alice", "correct horse battery", std::nullopt, false));
    EXPECT_EQ(refusalOf(transport(std::string(stale.at("token").as_string()))->me()), "401 unauthorized");
}

TEST_F(SignInServerTest, LinkRequestsGoOnlyToOfferedContactKinds) {
    server_.state().accountOptions = {true, false};
    auto anonymous = transport();
    const auto post = [&](const char* contact, const char* purpose) {
        return refusalOf(anonymous->request("POST", "/api/v1/auth/link/request",
                                            bj::object{{"username", contact}, {"purpose", purpose}}));
    };
    EXPECT_EQ(post("ann@example.org", "reset"), "ok");
    EXPECT_EQ(post("+4915112345678", "verify"), "403 contact_registration_unavailable");
    EXPECT_EQ(post("alice", "reset"), "400 invalid_username");
    EXPECT_EQ(post("ann@example.org", "delete"), "400 invalid_request");
    ASSERT_EQ(server_.state().linkRequests.size(), 1u);
    EXPECT_EQ(json::compact(server_.state().linkRequests[0]),
              R"({"username":"ann@example.org","purpose":"reset"})");
}

TEST_F(SignInServerTest, PasswordChangeNeedsTheCurrentPasswordAndAnAcceptableNewOne) {
    auto alice = signedIn("alice");
    const auto change = [&](const char* current, const char* next) {
        return refusalOf(alice->request("POST", "/api/v1/auth/password",
                                        bj::object{{"current_password", current}, {"new_password", next}}));
    };
    EXPECT_EQ(change("wrong password here", "a brand new password"), "403 invalid_current_password");
    EXPECT_EQ(change("correct horse battery", "short"), "400 invalid_password");
    EXPECT_EQ(change("correct horse battery", "a brand new password"), "ok");
    EXPECT_EQ(refusalOf(transport()->authenticate("alice", "correct horse battery", std::nullopt, false)),
              "401 invalid_credentials");
    EXPECT_EQ(refusalOf(transport()->authenticate("alice", "a brand new password", std::nullopt, false)),
              "ok");
}

TEST_F(SignInServerTest, ConsentIsAskedWhileThePolicyIsOnAndKeptPerUser) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    EXPECT_EQ(json::compact(runTask(transport()->request("GET", "/api/v1/safety/options"))),
              R"({"enabled":false})");
    EXPECT_EQ(json::compact(runTask(alice->request("GET", "/api/v1/safety/policy"))),
              R"({"enabled":false,"accepted":false})");

    server_.state().safetyPolicy = {true, "v7"};
    EXPECT_EQ(json::compact(runTask(transport()->request("GET", "/api/v1/safety/options"))),
              R"({"enabled":true,"version":"v7"})");
    const auto consent = [&](ApiTransport& who, const char* version, bool adult) {
        return refusalOf(who.request("POST", "/api/v1/safety/consent",
                                     bj::object{{"version", version}, {"adult_eligible", adult}}));
    };
    EXPECT_EQ(consent(*alice, "v6", true), "409 policy_changed");
    EXPECT_EQ(consent(*alice, "v7", false), "400 adult_required");
    EXPECT_EQ(consent(*alice, "v7", true), "ok");
    EXPECT_EQ(json::compact(runTask(alice->request("GET", "/api/v1/safety/policy"))),
              R"({"enabled":true,"version":"v7","accepted":true})");
    EXPECT_EQ(json::compact(runTask(bob->request("GET", "/api/v1/safety/policy"))),
              R"({"enabled":true,"version":"v7","accepted":false})");
    EXPECT_EQ(refusalOf(transport()->request("GET", "/api/v1/safety/policy")), "401 unauthorized");
}

TEST_F(SignInServerTest, ReportsAreStoredOncePerClientReportIdAndBlocksPerUser) {
    auto alice = signedIn("alice");
    const bj::object report{
        {"client_report_id", "report-1"}, {"kind", "user"}, {"user_id", "bob"}, {"reason", "spam"}};
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/safety/reports", report)), "ok");
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/safety/reports", report)), "ok");
    bj::object blank = report;
    blank["reason"] = "   ";
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/safety/reports", blank)), "400 invalid_reason");
    bj::object strange = report;
    strange["kind"] = "weather";
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/safety/reports", strange)), "400 invalid_request");
    ASSERT_EQ(server_.state().reports["alice"].size(), 1u);

    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/safety/block", bj::object{{"user_id", "bob"}})),
              "ok");
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/safety/block", bj::object{{"user_id", "alice"}})),
              "400 invalid_user");
    EXPECT_EQ(server_.state().blocks["alice"], std::set<std::string>{"bob"});
    EXPECT_FALSE(server_.state().blocks.contains("bob"));
}

TEST_F(SignInServerTest, BotsAreListedPerUserAndAnIdIsCreatedOnce) {
    auto alice = signedIn("alice");
    auto bob = signedIn("bob");
    const bj::object bot{{"id", "b1"}, {"name", "Helper"}, {"url", "https://bots.example/webhook"}};
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/bots", bot)), "ok");
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/bots", bot)), "409 bot_exists");
    bj::object plain = bot;
    plain["url"] = "http://bots.example/webhook";
    plain["id"] = "b2";
    EXPECT_EQ(refusalOf(alice->request("POST", "/api/v1/bots", plain)), "400 invalid_bot");

    const bj::object mine = runTask(alice->request("GET", "/api/v1/bots"));
    ASSERT_EQ(mine.at("bots").as_array().size(), 1u);
    EXPECT_EQ(mine.at("bots").as_array()[0].at("url"), "https://bots.example/webhook");
    EXPECT_EQ(json::compact(runTask(bob->request("GET", "/api/v1/bots"))), R"({"bots":[]})");
}

}  // namespace
}  // namespace tavik
