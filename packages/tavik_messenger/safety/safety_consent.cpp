/*
 * Asks the server whether a consent is due, runs the caller's dialog when it is, and builds and
 * posts the acceptance. The gate ends early with true when there is nothing to accept; otherwise
 * the dialog's answer decides. The gate itself posts nothing, so the dialog has to call
 * acceptConsent before it answers true.
 */
#include "tavik_messenger/safety/safety_consent.h"

#include "message_pipeline/core/json.h"

#include <exception>
#include <utility>

namespace tavik::safety_ui {
namespace {

using json::isTrue;

}  // namespace

QCoro::Task<bool> ensureSafetyConsent(std::shared_ptr<MessageTransport> transport, ConsentDialog dialog,
                                      ConsentOptions options) {
    boost::json::object policy;
    try {
        auto read = transport->request(
            "GET", options.registration ? "/api/v1/safety/options" : "/api/v1/safety/policy");
        policy = co_await std::move(read);
    } catch (const ApiException& e) {
        if (e.status() != 404) throw;
        co_return true;
    }
    if (!isTrue(policy, "enabled") || isTrue(policy, "accepted")) co_return true;
    const auto* version = policy.if_contains("version");
    if (version == nullptr || !version->is_string()) throw SafetyConsentError();
    // The screen may have gone while the request was pending, so no dialog is opened for it.
    if (options.mounted && !options.mounted()) co_return false;

    ConsentPrompt prompt{transport, std::string(version->get_string()), options.registration};
    auto asked = dialog(prompt);
    const bool accepted = co_await std::move(asked);
    // The dialog was given a copy of prompt, so the version is still here to report.
    if (accepted && options.onAccepted) options.onAccepted(prompt.version);
    co_return accepted;
}

boost::json::object consentBody(const std::string& version) {
    boost::json::object body;
    body["version"] = version;
    body["adult_eligible"] = true;
    return body;
}

QCoro::Task<std::optional<std::string>> acceptConsent(ConsentPrompt prompt) {
    if (prompt.registration) co_return std::nullopt;
    try {
        auto post = prompt.transport->request("POST", "/api/v1/safety/consent", consentBody(prompt.version));
        co_await std::move(post);
    } catch (const std::exception&) {
        co_return std::string("safety_failed");
    }
    co_return std::nullopt;
}

}  // namespace tavik::safety_ui
