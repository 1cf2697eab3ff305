#pragma once

// An account storage in front of another that counts the writes it passes on and can hold them at a gate,
// so that a test sees how often a flow rewrites the account file and what is shown while a write is on its way.

#include <memory>
#include <utility>

#include "support/gate.h"
#include "tavik_messenger/storage/account_storage.h"

namespace tavik::test {

class CountingAccountStorage : public AccountStorage {
public:
    explicit CountingAccountStorage(std::shared_ptr<AccountStorage> inner) : inner_(std::move(inner)) {}

    // Writes that have landed.
    int writes = 0;
    // When set, every write waits here before it is passed on.
    std::shared_ptr<Gate> gate;

    QCoro::Task<std::optional<boost::json::object>> read() override { return inner_->read(); }
    QCoro::Task<void> write(DocumentText document) override {
        const std::shared_ptr<Gate> held = gate;
        if (held) {
            auto waiting = held->wait();
            co_await std::move(waiting);
        }
        auto writing = inner_->write(std::move(document));
        co_await std::move(writing);
        ++writes;
    }
    QCoro::Task<void> close() override { return inner_->close(); }
    QCoro::Task<void> erase() override { return inner_->erase(); }
    QString journalFile() const override { return inner_->journalFile(); }

private:
    std::shared_ptr<AccountStorage> inner_;
};

}  // namespace tavik::test
