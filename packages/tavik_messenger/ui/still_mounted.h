#pragma once

// The still-mounted check of screens and dialogs: take one before a co_await, test it after.
//
//     const StillMounted alive(this);
//     auto reply = transport->send(...);
//     auto answer = co_await std::move(reply);
//     if (!alive) co_return;          // the screen is gone: touch nothing
//     alive->showAnswer(answer);
//
// A coroutine member keeps no raw `this` across an await; it goes through the guard after the test.

#include <QPointer>

namespace tavik::ui {

template <typename W>
class StillMounted {
public:
    explicit StillMounted(W* widget) : widget_(widget) {}

    explicit operator bool() const { return !widget_.isNull(); }
    W* get() const { return widget_.data(); }
    W* operator->() const { return widget_.data(); }

private:
    QPointer<W> widget_;
};

}  // namespace tavik::ui
