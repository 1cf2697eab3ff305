#pragma once

// Where account files live: one per server and user in the program's application-support folder.

#include <QString>

#include <memory>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "tavik_messenger/storage/account_storage.h"

namespace tavik::storage_io {

// "account-" + lowercase hex SHA-256 of (serverIdentity(origin of serverUri) + "\n" + userId) + ".json", so
// both origins of the default server share a file. ArgumentError when serverUri has no http(s) origin.
std::string accountFileName(std::string_view serverUri, std::string_view userId);

// The per-user application-support folder (AppDataLocation).
QString applicationSupportDirectory();

// An open storage for the account's file in the application-support folder, or in `directory` when given.
// Touches neither the folder nor the file.
QCoro::Task<std::shared_ptr<AccountStorage>> openAccountStorage(std::string serverUri, std::string userId);
QCoro::Task<std::shared_ptr<AccountStorage>> openAccountStorage(std::string serverUri, std::string userId,
                                                                QString directory);

}  // namespace tavik::storage_io
