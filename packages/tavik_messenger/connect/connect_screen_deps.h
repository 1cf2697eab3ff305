#pragma once

// What a connect screen needs from outside: the sign-in's stores and dialogs. The program builds one set at
// start (TavikApp) and every connect screen after it gets the same set, through the application shell.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/api/api_transport.h"
#include "tavik_messenger/signin/sign_in_flow.h"

class QWidget;

namespace tavik {

// Shows the account-link request screen over `context` for a contact and a purpose ("verify" or "reset")
// through a transport without a token; completes when that screen has closed. The caller closes the
// transport.
using AccountLinkRequest = std::function<QCoro::Task<void>(
    QWidget* context, std::shared_ptr<ApiTransport> transport, std::string contact, std::string purpose)>;

struct ConnectScreenDeps {
    // Stores, account files, the consent dialog, clock and limits of the sign-in; without stores, the
    // program's own.
    SignInServices services;
    AccountLinkRequest requestAccountLink;
    // The server field's text before a stored server preference is read; none keeps the built-in default.
    std::optional<std::string> initialServer;
};

}  // namespace tavik
