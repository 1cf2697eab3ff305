// The server's answers around sign-in on untrusted bytes: read as a refusal's body, its error code picks the
// text under the connect form; read as a JSON answer, it is the login or registration answer, the account of
// a token, the contact kinds of registration and the about sheet's server version. Each reader takes exactly
// what a well-formed answer holds or refuses with the error the form turns into "s026"; every text a refusal
// can lead to exists in all six languages; a server version is shown whole when short and as a bounded
// prefix otherwise; and what was read reads back the same from the answer the server would have written.
#include <QFile>

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "message_pipeline/core/errors.h"
#include "message_pipeline/core/json.h"
#include "message_pipeline/core/utf8.h"
#include "tavik_messenger/api/error_code.h"
#include "tavik_messenger/l10n/l10n.h"
#include "tavik_messenger/safety/safety_consent.h"
#include "tavik_messenger/session/session_store.h"
#include "tavik_messenger/signin/server_version.h"
#include "tavik_messenger/signin/sign_in_answers.h"
#include "tavik_messenger/signin/sign_in_errors.h"

namespace {

using namespace tavik;
namespace bj = boost::json;

// The six compiled-in tables.
const std::vector<bj::object>& tables() {
    static const std::vector<bj::object> loaded = [] {
        std::vector<bj::object> out;
        for (const l10n::Language& language : l10n::languages()) {
            QFile file(QStringLiteral("%1/%2.json")
                           .arg(QString::fromLatin1(l10n::kAssetRoot), QString::fromLatin1(language.code)));
            if (!file.open(QIODevice::ReadOnly)) __builtin_trap();
            const QByteArray bytes = file.readAll();
            out.push_back(json::parseObject(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
        }
        if (out.size() != 6) __builtin_trap();
        return out;
    }();
    return loaded;
}

void requireShownText(const std::string& key) {
    for (const bj::object& table : tables()) {
        const bj::value* text = table.if_contains(key);
        if (text == nullptr || !text->is_string() || text->get_string().empty()) __builtin_trap();
    }
}

// A refusal with this body and status, in every mode and login kind, ends in a text the form can show.
void refusal(std::string_view body, int status) {
    const std::string code = api_errors::errorCode(body);
    std::string expected = "request_failed";
    if (utf8::isValid(body)) {
        try {
            const bj::value parsed = json::parse(body);
            const bj::value* error = parsed.is_object() ? parsed.get_object().if_contains("error") : nullptr;
            if (error != nullptr && error->is_string()) expected = std::string(error->get_string());
        } catch (const Error&) {
        }
    }
    if (code != expected) __builtin_trap();
    for (const ConnectionMode mode :
         {ConnectionMode::Login, ConnectionMode::Register, ConnectionMode::Token}) {
        for (const std::string_view kind : {"username", "email", "phone", ""}) {
            const std::string key =
                sign_in_errors::errorKey(std::make_exception_ptr(ApiException(status, code)), mode, kind);
            requireShownText(key);
            if (code == "invalid_username" && key != "s020" && key != "account_contact_invalid")
                __builtin_trap();
        }
    }
}

// The failures that are no refusal, once: each has its text too.
void otherFailures() {
    const std::exception_ptr failures[] = {
        std::make_exception_ptr(ConnectionError("refused")),
        std::make_exception_ptr(TimeoutError("late")),
        std::make_exception_ptr(StateError("Use a user token")),
        std::make_exception_ptr(TypeError("token")),
        std::make_exception_ptr(SessionSaveException()),
        std::make_exception_ptr(safety_ui::SafetyConsentError()),
        std::make_exception_ptr(std::bad_alloc()),
    };
    for (const auto& failure : failures)
        requireShownText(sign_in_errors::errorKey(failure, ConnectionMode::Login, "username"));
    for (const char* key : {"s016", "account_verification_pending", "about_unavailable", "about_loading"})
        requireShownText(key);
}

void authentication(const bj::object& answer) {
    const bj::value* verification = answer.if_contains("verification_required");
    const bool verify = verification != nullptr && verification->is_bool() && verification->get_bool();
    const bj::value* token = answer.if_contains("token");
    const bj::value* expires = answer.if_contains("expires_at");
    const bool expiresRead = expires == nullptr || expires->is_null() || json::isInteger(*expires);
    const bool readable = verify || (token != nullptr && token->is_string() && expiresRead);
    const std::optional<sign_in_answers::Authentication> taken = fuzz::readExactlyWhen<TypeError>(
        readable, [&] { return sign_in_answers::readAuthentication(answer); });
    if (!taken) return;
    const sign_in_answers::Authentication& read = *taken;
    if (read.verificationRequired != verify) __builtin_trap();
    if (verify) {
        // No session comes out of an answer that awaits verification.
        if (!read.token.empty() || read.expiresAt) __builtin_trap();
        return;
    }
    if (read.token != token->get_string()) __builtin_trap();
    const bool hasExpiry = expires != nullptr && !expires->is_null();
    if (read.expiresAt.has_value() != hasExpiry ||
        (hasExpiry && *read.expiresAt != expires->to_number<std::int64_t>()))
        __builtin_trap();

    // The answer a server would write for it reads back the same.
    bj::object written{{"token", read.token}};
    if (read.expiresAt) written["expires_at"] = *read.expiresAt;
    const sign_in_answers::Authentication again =
        sign_in_answers::readAuthentication(json::parseObject(json::compact(written)));
    if (again.verificationRequired || again.token != read.token || again.expiresAt != read.expiresAt)
        __builtin_trap();
}

void account(const bj::object& me) {
    const bj::value* kind = me.if_contains("kind");
    const bj::value* id = me.if_contains("id");
    std::string read;
    try {
        read = sign_in_answers::readUserId(me);
    } catch (const TypeError&) {
        const bool kindBad = kind != nullptr && !kind->is_null() && !kind->is_string();
        const bool idBad = kind != nullptr && kind->is_string() && kind->get_string() == "user" &&
                           (id == nullptr || !id->is_string());
        if (!kindBad && !idBad) __builtin_trap();
        return;
    } catch (const StateError&) {
        // Only a token of another kind of account is refused as such.
        if (kind != nullptr && kind->is_string() && kind->get_string() == "user") __builtin_trap();
        return;
    }
    if (kind == nullptr || !kind->is_string() || kind->get_string() != "user") __builtin_trap();
    if (id == nullptr || !id->is_string() || read != id->get_string()) __builtin_trap();
}

void accountOptions(const bj::object& answer) {
    const sign_in_answers::AccountOptions read = sign_in_answers::readAccountOptions(answer);
    const auto offered = [&](std::string_view key) {
        const bj::value* v = answer.if_contains(key);
        return v != nullptr && v->is_bool() && v->get_bool();
    };
    if (read.email != offered("email") || read.phone != offered("phone")) __builtin_trap();
}

std::size_t codePoints(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

void serverVersion(const bj::object& answer) {
    const std::optional<std::string> shown = server_version::read(answer);
    const bj::value* version = answer.if_contains("version");
    if (shown.has_value() != (version != nullptr)) __builtin_trap();
    if (!shown) return;
    std::string whole;
    if (version->is_string())
        whole = std::string(version->get_string());
    else if (!version->is_null())
        whole = json::compact(*version);
    if (!utf8::isValid(*shown)) __builtin_trap();
    if (codePoints(whole) <= server_version::kMaxShown) {
        if (*shown != whole) __builtin_trap();
    } else {
        // A bounded prefix, cut between characters, marked as cut.
        const std::string_view mark = "\u2026";
        if (!shown->ends_with(mark) || codePoints(*shown) != server_version::kMaxShown + 1) __builtin_trap();
        const std::string_view prefix = std::string_view(*shown).substr(0, shown->size() - mark.size());
        if (!std::string_view(whole).starts_with(prefix)) __builtin_trap();
    }
    // A short version reads back from the answer a server would write for it.
    if (version->is_string() && *shown == whole) {
        if (server_version::read(json::parseObject(json::compact(bj::object{{"version", *shown}}))) != shown)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = (otherFailures(), true);
    (void)once;
    const std::string_view bytes = fuzz::inputText(data, size);
    const int status = size == 0 ? 400 : 400 + data[size - 1] % 200;
    refusal(bytes, status);

    const std::optional<bj::object> answer = fuzz::inputObject(bytes);
    if (!answer) return 0;
    authentication(*answer);
    account(*answer);
    accountOptions(*answer);
    serverVersion(*answer);
    return 0;
}
