#pragma once

// Runs a task to its end and tells how it ended: "ok", or the text of the exception it raised.
#include <exception>
#include <string>

#include "support/run_task.h"

namespace tavik::test {

template <typename T>
std::string errorOf(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
        return "ok";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace tavik::test
