/*
 * Passes incoming links to the listeners, or holds them until there is one. Links come in through
 * deliver(), called directly or from the application-wide event filter for URL-open events. While
 * the listener list is empty they queue in waiting_, and addListener() empties that queue in order
 * of arrival.
 */
#include "qt_incoming_links.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileOpenEvent>
#include <QLoggingCategory>

namespace tavik::runner {
namespace {

// Off by default; QT_LOGGING_RULES="tavik.runner.links.debug=true" turns it on. Links may carry invitations,
// so only their digest is logged.
Q_LOGGING_CATEGORY(lcLinks, "tavik.runner.links", QtWarningMsg)

QByteArray digest(const std::string& link) {
    return QCryptographicHash::hash(QByteArray::fromStdString(link), QCryptographicHash::Sha256).toHex();
}

}  // namespace

QtIncomingLinks::QtIncomingLinks() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
}

QCoro::Task<std::optional<std::string>> QtIncomingLinks::initialLink() {
    co_return std::nullopt;
}

void QtIncomingLinks::addListener(platform::IncomingLinkListener* listener) {
    const bool first = listeners_.empty();
    listeners_.add(listener);
    // Only a listener added to an empty list gets the held links. A null one leaves them waiting.
    if (!first || listener == nullptr) return;
    // The queue is taken out before anyone is notified, so a link that is queued during delivery
    // does not disturb this loop.
    auto held = std::move(waiting_);
    waiting_.clear();
    for (const auto& link : held) {
        listeners_.notify([&](platform::IncomingLinkListener& l) { l.onIncomingLink(link); });
        qCDebug(lcLinks).nospace() << "incoming link delivered sha256=" << digest(link).constData();
    }
}

void QtIncomingLinks::removeListener(platform::IncomingLinkListener* listener) {
    listeners_.remove(listener);
}

void QtIncomingLinks::deliver(const QString& link) {
    const std::string text = link.toStdString();
    if (listeners_.empty()) {
        // With 16 links held, a seventeenth pushes out the first and the count stays at 16.
        if (waiting_.size() == kMaxWaiting) waiting_.pop_front();
        waiting_.push_back(text);
        qCDebug(lcLinks).nospace() << "incoming link kept sha256=" << digest(text).constData();
        return;
    }
    listeners_.notify([&](platform::IncomingLinkListener& l) { l.onIncomingLink(text); });
    qCDebug(lcLinks).nospace() << "incoming link delivered sha256=" << digest(text).constData();
}

bool QtIncomingLinks::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::FileOpen) {
        const auto* open = static_cast<QFileOpenEvent*>(event);
        // Opened files are none of ours; only URLs of the product's scheme are registered for the program.
        if (!open->url().isLocalFile() && open->url().isValid()) {
            deliver(open->url().toString(QUrl::FullyEncoded));
            // The event ends here; local files fall through to normal handling.
            return true;
        }
    }
    return false;
}

}  // namespace tavik::runner
