#pragma once

// An account's document in one file, replaced atomically on every write: the new text goes to a sibling
// ".tmp" file, is flushed to the device and renamed over the account file, so a crash leaves the old or
// the new document, never a mixture. The file is owner-only (0600); folders it creates are 0700.
// Reading, serialising and writing run on a worker, one operation at a time in the order of the calls, so
// the event loop keeps turning while a large account is written.

#include <QString>

#include <filesystem>
#include <optional>
#include <string>

#include "message_pipeline/core/async/serial_queue.h"
#include "tavik_messenger/storage/account_storage.h"

namespace tavik {

class FileAccountStorage : public AccountStorage {
public:
    explicit FileAccountStorage(QString file);

    const QString& file() const { return file_; }
    bool closed() const { return closed_; }

    // None when the file does not exist; sees every write called before it. FormatError for text that is
    // not UTF-8 or not JSON, TypeError for JSON that is not an object; the file is left as it is. Other file
    // failures as std::system_error.
    QCoro::Task<std::optional<boost::json::object>> read() override;
    // Creates missing folders (0700), writes `documentJson` to the ".tmp" sibling (0600), flushes it to the
    // device and renames it over the account file. Completes once the new file is in place. Failures as
    // std::system_error; the previous account file is then untouched, and later writes still run.
    QCoro::Task<void> write(DocumentText document) override;
    QCoro::Task<void> close() override;
    // Removes the account file, the drafts journal and their ".tmp" siblings, nothing else; an absent file
    // is no failure.
    QCoro::Task<void> erase() override;
    // The account file's name with ".journal" added.
    QString journalFile() const override { return file_ + QLatin1String(".journal"); }

private:
    void requireOpen() const;

    QString file_;
    bool closed_ = false;
    async::SerialQueue queue_;
};

namespace file_account_storage {

// What read() does on its worker: the document of the file, or none when there is none. Blocking.
std::optional<boost::json::object> readDocument(const std::filesystem::path& path);

}  // namespace file_account_storage

}  // namespace tavik
