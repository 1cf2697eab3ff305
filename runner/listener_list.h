#pragma once

// The listeners of one service. A listener may add or remove listeners while being told, and no exception
// may leave the Qt event handler that tells them: a failing listener is logged and the next one is told.

#include <QDebug>

#include <algorithm>
#include <exception>
#include <vector>

namespace tavik::runner {

template <class Listener>
class ListenerList {
public:
    void add(Listener* listener) {
        if (listener != nullptr && !contains(listener)) list_.push_back(listener);
    }
    void remove(Listener* listener) {
        list_.erase(std::remove(list_.begin(), list_.end(), listener), list_.end());
    }
    bool contains(Listener* listener) const {
        return std::find(list_.begin(), list_.end(), listener) != list_.end();
    }
    bool empty() const { return list_.empty(); }

    template <class Call>
    void notify(Call call) const {
        const auto copy = list_;
        for (Listener* listener : copy) {
            if (!contains(listener)) continue;
            try {
                call(*listener);
            } catch (const std::exception& e) {
                qWarning() << "platform listener failed:" << e.what();
            } catch (...) {
                qWarning() << "platform listener failed";
            }
        }
    }

private:
    std::vector<Listener*> list_;
};

// The listeners of a service made on first use: held here until it exists, then handed to it.
template <class Listener>
class HeldListeners {
public:
    template <class Service>
    void add(Service* real, Listener* listener) {
        if (real != nullptr) real->addListener(listener);
        else held_.add(listener);
    }
    template <class Service>
    void remove(Service* real, Listener* listener) {
        if (real != nullptr) real->removeListener(listener);
        else held_.remove(listener);
    }
    template <class Service>
    void handTo(Service& real) {
        held_.notify([&](Listener& listener) { real.addListener(&listener); });
        held_ = {};
    }

private:
    ListenerList<Listener> held_;
};

}  // namespace tavik::runner
