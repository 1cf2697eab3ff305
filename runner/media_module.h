#pragma once

// Opens the media module once, on first use, and makes its services. Opening (the dynamic load of
// GStreamer and Qt Multimedia) may run on any thread; the services are made on the Qt thread. A module
// that cannot be opened is logged once with its reason and leaves the sound services unsupported.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "media_services.h"

namespace tavik::runner {

class MediaModule {
public:
    using Factory = std::function<MediaServices()>;
    // Opens the module and returns what makes its services; throws std::exception with the reason when it
    // cannot.
    using Opener = std::function<Factory()>;

    explicit MediaModule(Opener opener);

    // The module file in the given directory (the one that holds the App library; never the working
    // directory or a path from the environment).
    static Opener fromDirectory(std::string directory);
    // The directory of the shared object that holds the given symbol; empty when unknown.
    static std::string directoryOf(const void* symbol);

    // Opens the module unless done; safe on any thread. False when it cannot be opened.
    bool open();
    // Someone asked for the module: answers about support are real from now on.
    bool requested() const;
    // The services, made on the first call (Qt thread only); null when the module cannot be opened.
    const MediaServices* services();
    // Why the module could not be opened; empty while it has not failed.
    std::string failure() const;
    // The services, as services() gives them; UnsupportedError "<what> is not available: <why>" without them.
    const MediaServices& require(const std::string& what);

private:
    mutable std::mutex mutex_;
    Opener opener_;
    bool requested_ = false;
    bool attempted_ = false;
    Factory factory_;
    std::string failure_;
    std::optional<MediaServices> services_;
};

}  // namespace tavik::runner
