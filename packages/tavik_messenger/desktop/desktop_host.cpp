#include "tavik_messenger/desktop/desktop_host.h"

#include <algorithm>

namespace tavik {
namespace {

std::unique_ptr<DesktopHost>& slot() {
    static std::unique_ptr<DesktopHost> host;
    return host;
}

}  // namespace

DesktopHost::~DesktopHost() = default;

DesktopHost::ListenerId DesktopHost::addListener(std::function<void()> listener) {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void DesktopHost::removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void DesktopHost::notifyListeners() {
    // A listener may add or remove listeners while it is told; those removed meanwhile are not called.
    const auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot) {
        const bool stillThere =
            std::any_of(listeners_.begin(), listeners_.end(), [id = id](const auto& e) { return e.first == id; });
        if (stillThere) listener();
    }
}

DesktopHost::ListenerId DesktopHost::addQuitGuard(QuitGuard guard) {
    const ListenerId id = nextId_++;
    quitGuards_.emplace_back(id, std::move(guard));
    return id;
}

void DesktopHost::removeQuitGuard(ListenerId id) {
    std::erase_if(quitGuards_, [id](const auto& entry) { return entry.first == id; });
}

std::vector<DesktopHost::QuitGuard> DesktopHost::quitGuards() const {
    std::vector<QuitGuard> guards;
    guards.reserve(quitGuards_.size());
    for (const auto& entry : quitGuards_) guards.push_back(entry.second);
    return guards;
}

DesktopHost* desktopHost() { return slot().get(); }

void setDesktopHost(std::unique_ptr<DesktopHost> host) { slot() = std::move(host); }

}  // namespace tavik
