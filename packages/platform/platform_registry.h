#pragma once

// Where the runner registers the native halves of the platform services, each under its key, and where App
// (and tests, with fakes) find them. The one seam between App and the host program: the runner owns the
// registry and hands it to the app's entry point.

#include <QtCore/qglobal.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace tavik::platform {

class PlatformRegistry {
public:
    template <class Service>
    void set(const std::string& key, std::shared_ptr<Service> service) {
        services_[key] = Entry{std::type_index(typeid(Service)), std::move(service)};
    }

    // The service under `key`, or null when none (or one of another interface) is registered.
    template <class Service>
    std::shared_ptr<Service> get(const std::string& key) const {
        const auto it = services_.find(key);
        if (it == services_.end() || it->second.type != std::type_index(typeid(Service))) return nullptr;
        return std::static_pointer_cast<Service>(it->second.service);
    }

    void remove(const std::string& key) { services_.erase(key); }
    void clear() { services_.clear(); }

private:
    struct Entry {
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> service;
    };
    std::map<std::string, Entry> services_;
};

// Keys of the services.
namespace keys {
inline constexpr const char* kCredentialStore = "credential_store";
}

}  // namespace tavik::platform
