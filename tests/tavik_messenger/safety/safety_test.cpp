/*
 * Runs the consent, report, block and legal page functions without any widgets. Each function is a
 * coroutine that runTask drives to its end, with a fake transport or launcher in place of the
 * outside world. The handler of the fake transport plays the server, and its list of requests
 * shows what was sent, and also that nothing was sent. Dialogs are handed in as callbacks that
 * give a scripted answer and note what they were asked. Most failures come back as a result or a
 * text key; reading the consent policy is the exception and may throw.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "support/fake_client_ports.h"
#include "support/fake_platform.h"
#include "support/run_task.h"
#include "tavik_messenger/safety/block_user.h"
#include "tavik_messenger/safety/legal_links.h"
#include "tavik_messenger/safety/safety_consent.h"
#include "tavik_messenger/safety/safety_report.h"

namespace tavik {
namespace {

using namespace safety_ui;
using test::FakeMessageTransport;
using test::RecordedRequest;
using test::runTask;
namespace bj = boost::json;

// Stands in for the user's reply in a dialog: a task that is finished without ever waiting.
QCoro::Task<bool> answer(bool value) {
    co_return value;
}

// A missing body gives an empty string, which differs from the "{}" of an empty object. Comparing
// text instead of JSON values makes the order of the keys part of the check.
std::string bodyOf(const RecordedRequest& request) {
    return request.body ? json::compact(*request.body) : "";
}

// A server whose first answer is `policy`, or `failure` when set.
std::shared_ptr<FakeMessageTransport> policyServer(std::optional<bj::object> policy,
                                                   std::exception_ptr failure) {
    // The handler gives the same reply however often it is called. A failure wins over the policy,
    // and without a failure the policy must be set, because it is dereferenced unchecked.
    auto transport = std::make_shared<FakeMessageTransport>();
    transport->handler = [policy, failure](const RecordedRequest&) -> bj::object {
        if (failure) std::rethrow_exception(failure);
        return *policy;
    };
    return transport;
}

TEST(SafetyConsent, DecidesFromThePolicyAndTheDialog) {
    struct Case {
        const char* name;
        std::optional<bj::object> policy;
        std::exception_ptr failure;
        bool mounted = true;
        bool dialogAnswer = true;
        // "true", "false", "throws:<what>"
        std::string outcome;
        bool dialogShown = false;
    };
    // Keeping the failure as an exception_ptr lets the table hold different exception types, and
    // rethrowing it preserves the type.
    const auto api = [](int status) { return std::make_exception_ptr(ApiException(status, "x")); };
    // A 404 means there is nothing to consent to and gives true, while the other read failures are
    // passed on. "enabled" counts only as the boolean true. "accepted" is looked at before
    // "version": an accepted policy without a version passes, but one that still needs the dialog
    // fails with safety_failed. When the screen is gone the answer is false and no dialog opens.
    const std::vector<Case> cases = {
        {"no policy on the server", std::nullopt, api(404), true, true, "true"},
        {"policy read refused", std::nullopt, api(500), true, true, "throws:API 500: x"},
        {"policy read without connection", std::nullopt, std::make_exception_ptr(ConnectionError("down")),
         true, true, "throws:down"},
        {"not enabled", bj::object{{"enabled", false}, {"version", "v1"}}, nullptr, true, true, "true"},
        {"enabled only as text", bj::object{{"enabled", "true"}, {"version", "v1"}}, nullptr, true, true,
         "true"},
        {"accepted", bj::object{{"enabled", true}, {"accepted", true}, {"version", "v1"}}, nullptr, true,
         true, "true"},
        {"accepted", bj::object{{"enabled", true}, {"accepted", true}}, nullptr, true, true, "true"},
        {"no version", bj::object{{"enabled", true}}, nullptr, true, true, "throws:safety_failed"},
        {"version not text", bj::object{{"enabled", true}, {"version", 3}}, nullptr, true, true,
         "throws:safety_failed"},
        {"user accepts", bj::object{{"enabled", true}, {"accepted", false}, {"version", "v1"}}, nullptr, true,
         true, "true", true},
        {"user declines", bj::object{{"enabled", true}, {"version", "v1"}}, nullptr, true, false, "false",
         true},
        {"screen gone", bj::object{{"enabled", true}, {"version", "v1"}}, nullptr, false, true, "false"},
    };
    // Every case runs twice. Registration changes the address that is read and the flag in the
    // prompt, but not the outcome.
    for (const bool registration : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (registration ? " (registration)" : ""));
            auto transport = policyServer(c.policy, c.failure);
            std::vector<ConsentPrompt> prompts;
            std::vector<std::string> accepted;
            ConsentOptions options;
            options.registration = registration;
            options.onAccepted = [&](const std::string& version) { accepted.push_back(version); };
            options.mounted = [&] { return c.mounted; };
            // Records each prompt before answering, so a dialog that was opened and declined can
            // be told from one that was not opened.
            const ConsentDialog dialog = [&](ConsentPrompt prompt) {
                prompts.push_back(prompt);
                return answer(c.dialogAnswer);
            };
            std::string outcome;
            try {
                // Result and exception are folded into one text, so a single column of the table
                // can describe both.
                outcome = runTask(ensureSafetyConsent(transport, dialog, options)) ? "true" : "false";
            } catch (const std::exception& e) {
                outcome = std::string("throws:") + e.what();
            }
            EXPECT_EQ(outcome, c.outcome);
            // Even when the user accepts there is only the one GET: ensureSafetyConsent does not
            // record the consent on the server, which is the part of acceptConsent.
            ASSERT_EQ(transport->requests.size(), 1u);
            EXPECT_EQ(transport->requests[0].method, "GET");
            EXPECT_EQ(transport->requests[0].path,
                      registration ? "/api/v1/safety/options" : "/api/v1/safety/policy");
            EXPECT_EQ(prompts.size(), c.dialogShown ? 1u : 0u);
            if (c.dialogShown) {
                EXPECT_EQ(prompts[0].version, "v1");
                EXPECT_EQ(prompts[0].registration, registration);
            }
            // onAccepted reports a fresh acceptance only. Where the policy was accepted before or
            // is not enabled, the outcome is "true" as well, but the list stays empty.
            EXPECT_EQ(accepted, outcome == "true" && c.dialogShown ? std::vector<std::string>{"v1"}
                                                                   : std::vector<std::string>{});
        }
    }
}

TEST(SafetyConsent, TheDialogRecordsTheConsentOnlyOutsideRegistration) {
    auto transport = std::make_shared<FakeMessageTransport>();
    transport->handler = [](const RecordedRequest&) { return bj::object{}; };

    // The third value marks a registration. Nothing is sent then, and the empty result means no
    // error.
    EXPECT_EQ(runTask(acceptConsent({transport, "v2", true})), std::nullopt);
    EXPECT_TRUE(transport->requests.empty());

    EXPECT_EQ(runTask(acceptConsent({transport, "v2", false})), std::nullopt);
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].path, "/api/v1/safety/consent");
    EXPECT_EQ(bodyOf(transport->requests[0]), R"({"version":"v2","adult_eligible":true})");

    transport->handler = [](const RecordedRequest&) -> bj::object {
        throw ApiException(409, "policy_changed");
    };
    // The server's refusal is turned into a text key for the dialog; the exception does not leave
    // acceptConsent.
    EXPECT_EQ(runTask(acceptConsent({transport, "v2", false})), "safety_failed");
}

TEST(SafetyReport, BodiesFollowTheTargetInTheirKeyOrder) {
    struct Case {
        const char* name;
        ReportTarget target;
        const char* body;
        const char* help;
    };
    // The fields of a target are the AI flag, message id, processing id and user id. The flag
    // decides for kind "ai"; without it a message id gives "message", and a user alone gives
    // "user". An id that is not set leaves its key out of the body. The help text differs only for
    // the target with a processing id.
    const Case cases[] = {
        {"AI result with message and user",
         {true, "m1", std::nullopt, "bob"},
         R"({"client_report_id":"report-1700000000123456","kind":"ai","message_id":"m1","user_id":"bob","reason":"bad"})",
         "safety_report_help"},
        {"AI processing result",
         {true, std::nullopt, "p9", std::nullopt},
         R"({"client_report_id":"report-1700000000123456","kind":"ai","processing_id":"p9","reason":"bad"})",
         "outgoing_report_help"},
        {"message",
         {false, "m1", std::nullopt, "bob"},
         R"({"client_report_id":"report-1700000000123456","kind":"message","message_id":"m1","user_id":"bob","reason":"bad"})",
         "safety_report_help"},
        {"user",
         {false, std::nullopt, std::nullopt, "bob"},
         R"({"client_report_id":"report-1700000000123456","kind":"user","user_id":"bob","reason":"bad"})",
         "safety_report_help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is a time in microseconds that becomes the id: 1700000000123456
        // gives "report-1700000000123456". A fixed value makes the whole body predictable.
        const ReportDraft draft(c.target, 1700000000123456);
        // Blanks and line breaks around the reason are cut off, so " \n bad\t " is sent as "bad".
        const auto body = draft.body(" \n bad\t ");
        ASSERT_TRUE(body);
        EXPECT_EQ(json::compact(*body), c.body);
        EXPECT_EQ(draft.helpKey(), c.help);
    }
    const ReportDraft draft({false, std::nullopt, std::nullopt, "bob"}, 1);
    // A reason that is blank after trimming gives no body at all, which is how submitReport knows
    // that there is nothing to send.
    EXPECT_FALSE(draft.body(""));
    EXPECT_FALSE(draft.body(" \t\n"));
    EXPECT_FALSE(draft.body("\xe3\x80\x80"));  // an ideographic space is blank too
}

TEST(SafetyReport, EveryTryOfOneDialogSendsTheSameIdAndANewDialogANewOne) {
    auto transport = std::make_shared<FakeMessageTransport>();
    int calls = 0;
    transport->handler = [&](const RecordedRequest&) -> bj::object {
        // The first two calls fail and the third succeeds. The blank try below does not get as far
        // as the handler and so does not count.
        if (++calls < 3) throw ConnectionError("down");
        return bj::object{};
    };
    // Without a second argument the draft picks its own id when it is created, and keeps it for as
    // long as it lives.
    const ReportDraft draft({false, std::nullopt, std::nullopt, "bob"});
    EXPECT_EQ(runTask(submitReport(transport, draft, "   ")), ReportResult::NothingToSend);
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_EQ(runTask(submitReport(transport, draft, "spam")), ReportResult::Failed);
    EXPECT_EQ(runTask(submitReport(transport, draft, "spam")), ReportResult::Failed);
    EXPECT_EQ(runTask(submitReport(transport, draft, "spam")), ReportResult::Sent);
    ASSERT_EQ(transport->requests.size(), 3u);
    for (const auto& request : transport->requests) {
        EXPECT_EQ(request.path, "/api/v1/safety/reports");
        EXPECT_EQ(request.body->at("client_report_id"), bj::value(draft.clientReportId()));
    }
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(draft.clientReportId().rfind("report-", 0), 0u);

    // The draft above took its time earlier. Adding 1 to the present time makes the ids differ
    // even if both fall in the same microsecond.
    const ReportDraft later({false, std::nullopt, std::nullopt, "bob"}, ReportDraft::nowMicros() + 1);
    EXPECT_NE(later.clientReportId(), draft.clientReportId());
}

TEST(BlockUser, SendsOnlyAfterConfirmationAndNamesTheOutcome) {
    auto transport = std::make_shared<FakeMessageTransport>();
    transport->handler = [](const RecordedRequest&) { return bj::object{{"blocked", true}}; };
    std::vector<std::string> asked;
    // Makes a confirmation with a fixed reply. yes is captured by value because it is a parameter
    // that ends when this lambda returns; asked outlives the closures and is captured by
    // reference.
    const auto confirm = [&](bool yes) {
        return BlockConfirmation([&asked, yes](std::string user) {
            asked.push_back(user);
            return answer(yes);
        });
    };

    // Declining is not an error: there is no text key to show, and nothing reaches the server.
    EXPECT_EQ(runTask(blockUser(transport, "bob", confirm(false))), std::nullopt);
    EXPECT_TRUE(transport->requests.empty());
    EXPECT_EQ(runTask(blockUser(transport, "bob", confirm(true))), "safety_blocked");
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0].path, "/api/v1/safety/block");
    EXPECT_EQ(bodyOf(transport->requests[0]), R"({"user_id":"bob"})");
    transport->handler = [](const RecordedRequest&) -> bj::object { throw TimeoutError("slow"); };
    // A timeout is named with the same general key instead of being thrown.
    EXPECT_EQ(runTask(blockUser(transport, "bob", confirm(true))), "safety_failed");
    // The question was put once per call, with the user's name, including the call that was
    // declined.
    EXPECT_EQ(asked, (std::vector<std::string>{"bob", "bob", "bob"}));
}

TEST(LegalLinks, OpenThePageWithTheLauncherOrReportThatTheAddressIsNeeded) {
    EXPECT_EQ(legalPageAddress().rfind("https://", 0), 0u);
    // "/velmo/" has seven characters, hence the 7. For a shorter address the subtraction would
    // wrap round and substr would throw, so the test fails in that case too.
    EXPECT_EQ(legalPageAddress().substr(legalPageAddress().size() - 7), "/velmo/");

    auto launcher = std::make_shared<test::FakeUrlLauncher>();
    EXPECT_TRUE(runTask(legalLinks(launcher)));
    EXPECT_EQ(launcher->urls, std::vector<std::string>{legalPageAddress()});
    launcher->succeed = false;
    // An unsuccessful launcher, one set to fail and no launcher at all have the same result:
    // false, and no exception that the caller would have to handle.
    EXPECT_FALSE(runTask(legalLinks(launcher)));
    launcher->fail = true;
    EXPECT_FALSE(runTask(legalLinks(launcher)));
    EXPECT_FALSE(runTask(legalLinks(nullptr)));
}

}  // namespace
}  // namespace tavik
