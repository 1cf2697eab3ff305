#pragma once

// The about sheet: the application's name and version, the server origin and the server's version, each
// value selectable. The server version row reads "about_loading" until GET /api/v1/version has finished.
//
// Object names: "aboutSheet", "aboutAppTitle", "aboutAppValue", "aboutServerAddressValue",
// "aboutServerVersionValue", "aboutClose".

#include <qcoro/qcorotask.h>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "message_pipeline/client/ports.h"
#include "tavik_messenger/device/client_context.h"

class QLabel;
class QPushButton;

namespace tavik {

class ApiTransport;

class AboutSheet : public QWidget {
    Q_OBJECT
public:
    AboutSheet(ClientContext context, std::string serverOrigin, QWidget* parent = nullptr);

    // Sends the version request; the row shows its outcome.
    void loadServerVersion(std::shared_ptr<MessageTransport> transport);

private:
    static QCoro::Task<void> fetchVersion(QPointer<AboutSheet> sheet,
                                          std::shared_ptr<MessageTransport> transport);
    void refresh();

    ClientContext context_;
    std::string origin_;
    // None while loading; empty when the server told nothing.
    std::optional<std::string> serverVersion_;
    bool loaded_ = false;
    QLabel* heading_;
    QLabel* appTitle_;
    QLabel* appValue_;
    QLabel* addressTitle_;
    QLabel* addressValue_;
    QLabel* versionTitle_;
    QLabel* versionValue_;
    QPushButton* close_;
};

namespace about {

// Builds the client context of `context`, then shows the sheet over its window; completes when it closes.
// A failure to build the context reaches the caller; when `context` is gone by then, nothing is shown.
QCoro::Task<void> showAppAbout(QWidget* context, std::shared_ptr<ApiTransport> transport);

}  // namespace about
}  // namespace tavik
