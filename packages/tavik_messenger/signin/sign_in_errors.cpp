/*
 * Maps a failure to one interface key by rethrowing it and letting its type, then its server code,
 * decide.
 */
#include "tavik_messenger/signin/sign_in_errors.h"

#include <map>

#include "message_pipeline/core/errors.h"
#include "tavik_messenger/safety/safety_consent.h"
#include "tavik_messenger/session/session_store.h"

namespace tavik::sign_in_errors {

std::string errorKey(std::exception_ptr error, ConnectionMode mode, std::string_view loginKind) {
    static const std::map<std::string, std::string, std::less<>> kByCode = {
        {"username_taken", "s019"},    {"contact_registration_unavailable", "account_channel_unavailable"},
        {"invalid_password", "s021"},  {"invalid_credentials", "s022"},
        {"too_many_attempts", "s023"}, {"registration_disabled", "s024"},
        {"auth_unavailable", "s025"},  {"account_deletion_pending", "signin_deletion_pending"},
    };
    try {
        // The pointer must hold an exception: rethrowing a null one is not allowed.
        std::rethrow_exception(error);
    } catch (const SessionSaveException&) {
        return "s017";
    } catch (const safety_ui::SafetyConsentError&) {
        return "safety_failed";
    } catch (const ApiException& e) {
        // One code, two texts: registering with "username" gives "s020", while registering with
        // "email", or any login, gives "account_contact_invalid".
        if (e.error() == "invalid_username") {
            return mode == ConnectionMode::Register && loginKind == "username" ? "s020"
                                                                               : "account_contact_invalid";
        }
        // A code missing from the table falls back to the general text, so a server may add codes
        // without breaking this.
        const auto known = kByCode.find(e.error());
        return known != kByCode.end() ? known->second : "s026";
    } catch (...) {
        return "s026";
    }
}

}  // namespace tavik::sign_in_errors
