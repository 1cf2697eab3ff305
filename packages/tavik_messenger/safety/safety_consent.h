#pragma once

// The safety consent that sign-in asks before registering and after every sign-in. The server decides
// whether it is needed; the dialog that asks the user is the caller's, handed in as a callback.

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/errors.h"

namespace tavik::safety_ui {

// What the consent dialog asks for.
struct ConsentPrompt {
    // The caller's transport, through which the dialog records the consent.
    std::shared_ptr<MessageTransport> transport;
    std::string version;
    // Before registration the dialog records nothing at the server: there is no account yet.
    bool registration = false;
};

// Shows the consent dialog (not closed by a tap outside) and yields true only when the user accepted. Outside
// registration the dialog records the consent itself (acceptConsent) before it closes with true.
using ConsentDialog = std::function<QCoro::Task<bool>(ConsentPrompt)>;

struct ConsentOptions {
    bool registration = false;
    // Receives the accepted version.
    std::function<void(const std::string&)> onAccepted;
    // Whether the calling screen is still shown; none counts as shown.
    std::function<bool()> mounted;
};

// A policy that asks for consent without naming the version to accept: it cannot be accepted, and letting
// the user through would skip the consent. The text is the interface key to show.
class SafetyConsentError : public StateError {
public:
    SafetyConsentError() : StateError("safety_failed") {}
};

// Reads GET /api/v1/safety/options (registration) or /api/v1/safety/policy through `transport`. True when no
// consent is needed (404, not enabled, already accepted) or the user accepted now; false when the user
// declined or the screen is gone before the dialog. SafetyConsentError for a policy without a version; other
// failures of the read pass through.
QCoro::Task<bool> ensureSafetyConsent(std::shared_ptr<MessageTransport> transport, ConsentDialog dialog,
                                      ConsentOptions options = {});

// {"version", "adult_eligible": true}.
boost::json::object consentBody(const std::string& version);

// The dialog's accept: outside registration posts the consent through the prompt's transport. None on
// success, else the interface key of the error line ("safety_failed").
QCoro::Task<std::optional<std::string>> acceptConsent(ConsentPrompt prompt);

}  // namespace tavik::safety_ui
