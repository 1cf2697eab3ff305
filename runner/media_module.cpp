/*
 * Loads a shared library on first demand and hands out the services it makes. open() runs the
 * opener once and keeps either a factory or a reason for failure; services() goes through open()
 * and calls that factory, and require() turns a null answer into an exception.
 */
#include "media_module.h"

#include <dlfcn.h>

#include <QDebug>

#include "platform/platform_error.h"

#include <exception>
#include <stdexcept>

namespace tavik::runner {

MediaModule::MediaModule(Opener opener) : opener_(std::move(opener)) {}

MediaModule::Opener MediaModule::fromDirectory(std::string directory) {
    return [directory = std::move(directory)]() -> Factory {
        // A relative name would let dlopen search the library path; only an absolute place is trusted.
        if (directory.empty() || directory.front() != '/')
            throw std::runtime_error("the directory of the App library is unknown");
        // RTLD_NOW below resolves the module's functions at load time, so an undefined one fails
        // here with a reason instead of at its first call.
        const std::string path = directory + "/" + kMediaModuleFile;
        // Never closed: the services it makes live as long as the process.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Reading dlerror() clears it, so its text is fetched once and kept.
            const char* error = dlerror();
            throw std::runtime_error(error ? error : ("cannot open " + path));
        }
        auto create = reinterpret_cast<TavikMediaCreate>(dlsym(handle, kMediaModuleEntry));
        if (create == nullptr) throw std::runtime_error(path + " has no " + kMediaModuleEntry);
        return [create] {
            MediaServices services;
            create(&services);
            return services;
        };
    };
}

// "/opt/x/lib/libapp.so" gives "/opt/x/lib". A name without a slash gives an empty string, which
// the opener of fromDirectory() refuses.
std::string MediaModule::directoryOf(const void* symbol) {
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

bool MediaModule::open() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (!attempted_) {
        // Set before the attempt, so a failed load is not tried again. The lock is held
        // throughout: a second thread waits and gets the same outcome.
        attempted_ = true;
        try {
            factory_ = opener_();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
        if (!factory_ && failure_.empty()) failure_ = "the media module made nothing";
        if (!failure_.empty()) qWarning() << "calls and voice are unavailable:" << failure_.c_str();
    }
    return static_cast<bool>(factory_);
}

bool MediaModule::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

const MediaServices* MediaModule::services() {
    if (!open()) return nullptr;
    if (!services_) {
        MediaServices made = factory_();
        // All three or none: dropping the factory while attempted_ stays true makes later open()
        // calls return false.
        if (!made.webrtc || !made.recorder || !made.playback) {
            std::lock_guard lock(mutex_);
            failure_ = "the media module left a service out";
            factory_ = nullptr;
            qWarning() << "calls and voice are unavailable:" << failure_.c_str();
            return nullptr;
        }
        services_ = std::move(made);
    }
    return &*services_;
}

std::string MediaModule::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

const MediaServices& MediaModule::require(const std::string& what) {
    const MediaServices* made = services();
    if (made == nullptr) throw platform::UnsupportedError(what + " is not available: " + failure());
    return *made;
}

}  // namespace tavik::runner
