#pragma once

// Delivery of incoming links: links forwarded by a second start of the program (Linux) and the URL-open
// events of the system (the macOS URL scheme arrives as a QFileOpenEvent with a URL).

#include <QObject>

#include <deque>
#include <string>

#include "listener_list.h"
#include "platform/incoming_links.h"

namespace tavik::runner {

class QtIncomingLinks : public QObject, public platform::IncomingLinks {
    Q_OBJECT
public:
    // Links kept while nobody listens yet; the oldest go first beyond this.
    static constexpr std::size_t kMaxWaiting = 16;

    QtIncomingLinks();

    // No link starts the program here: on Linux a link that starts it is a launch argument.
    QCoro::Task<std::optional<std::string>> initialLink() override;
    void addListener(platform::IncomingLinkListener* listener) override;
    void removeListener(platform::IncomingLinkListener* listener) override;

    // A link arrived (a forwarded argument, a URL-open event).
    void deliver(const QString& link);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ListenerList<platform::IncomingLinkListener> listeners_;
    std::deque<std::string> waiting_;
};

}  // namespace tavik::runner
