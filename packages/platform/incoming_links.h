#pragma once

// Delivery of links to the application: the link the program was started with and links that arrive while it
// runs (the product's URL scheme opened elsewhere, a second start of the program).

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace tavik::platform {

class IncomingLinkListener {
public:
    virtual ~IncomingLinkListener() = default;
    // A link arrived while the program runs; the text as the system handed it over, unchecked.
    virtual void onIncomingLink(const std::string& link) = 0;
};

class IncomingLinks {
public:
    virtual ~IncomingLinks() = default;
    // The link that started the program, or none. Launch arguments are not links here: App reads them itself.
    virtual QCoro::Task<std::optional<std::string>> initialLink() = 0;
    // Listeners are not owned; remove one before it is destroyed. Links that arrive before the first listener
    // is added are kept (a few) and handed to it when it is added.
    virtual void addListener(IncomingLinkListener* listener) = 0;
    virtual void removeListener(IncomingLinkListener* listener) = 0;
};

}  // namespace tavik::platform
