#pragma once

// An account document kept as text in memory, for targets that need a client without a file.
#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>

#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "message_pipeline/core/json.h"

namespace tavik::fuzz {

class MemoryClientStorage : public ClientStorage {
public:
    std::string stored;
    QCoro::Task<std::optional<boost::json::object>> read() override { co_return json::parseObject(stored); }
    QCoro::Task<void> write(DocumentText document) override {
        stored = document.joined();
        co_return;
    }
};

}  // namespace tavik::fuzz
