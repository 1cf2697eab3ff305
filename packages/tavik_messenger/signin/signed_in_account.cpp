/*
 * Tears down an account's transport and storage, either of which may be null; taking both pointers
 * by value keeps the objects alive across the suspension.
 */
#include "tavik_messenger/signin/signed_in_account.h"

#include <exception>
#include <utility>

namespace tavik::signed_in_account {

QCoro::Task<void> closeAccount(std::shared_ptr<ApiTransport> transport,
                               std::shared_ptr<AccountStorage> storage) {
    if (transport) transport->close();
    if (!storage) co_return;
    try {
        auto closing = storage->close();
        co_await std::move(closing);
    } catch (const std::exception&) {
    }
}

}  // namespace tavik::signed_in_account
