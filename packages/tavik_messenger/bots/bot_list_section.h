#pragma once

// The bots part of the settings page: the user's webhook bots as cards, the agent store and add buttons,
// and the changes a card offers (edit, switch on/off, rotate the token, delete). Whenever the server hands
// out a token the credentials are shown once. With a scope chat only the bots that serve it are listed.
//
// Loads may overlap (the refresh after a change, the refresh button): only the answer of the last load
// started is shown; an older answer that arrives later is dropped.
//
// Object names: "botList", "botScopeChat", "botHeading", "botHelp", "botHelpMore", "botAgentStore",
// "botAdd", "botProgress", "botError", "botEmpty", "botScopeHelp", "botCards" (holding the BotCards).

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/directory/chat_entry.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tavik {

class ApiTransport;
class BotCard;
class DirectoryController;

struct BotListRequest {
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<DirectoryController> directory;
    std::optional<ChatEntry> scopeChat;
    // A bot link: after the first load the editor opens for a new bot prefilled from it.
    std::optional<ActionLink> actionLink;
};

class BotListSection : public QWidget {
    Q_OBJECT
public:
    explicit BotListSection(BotListRequest request, QWidget* parent = nullptr);

    // The first load, then the editor for a bot link.
    void start();
    bool busy() const { return running_ > 0; }
    const std::vector<boost::json::object>& bots() const { return bots_; }

    static QCoro::Task<void> load(QPointer<BotListSection> section);
    // `action` "toggle", "rotate" or "delete".
    static QCoro::Task<void> change(QPointer<BotListSection> section, boost::json::object bot,
                                    QString action);
    // A new bot without `bot`.
    static QCoro::Task<void> edit(QPointer<BotListSection> section, std::optional<boost::json::object> bot);

signals:
    void busyChanged(bool busy);

private:
    static QCoro::Task<void> firstLoad(QPointer<BotListSection> section);
    static QCoro::Task<void> agentStore(QPointer<BotListSection> section);
    // Shows the credentials of a reply that carries a token; FormatError for a token without its parts.
    static QCoro::Task<void> credentials(QPointer<BotListSection> section, boost::json::object reply);
    std::optional<std::string> presentationTitle() const;
    void setBusy(bool on);
    void rebuildCards();
    void refresh();
    void retranslate();

    BotListRequest request_;
    std::vector<boost::json::object> bots_;
    int running_ = 0;
    std::uint64_t loadsStarted_ = 0;
    std::optional<std::string> errorKey_;
    bool listFailed_ = false;

    QLabel* scopeLine_;
    QLabel* heading_;
    QLabel* help_;
    QLabel* helpMore_;
    QPushButton* agentStore_;
    QPushButton* add_;
    QProgressBar* progress_;
    QLabel* error_;
    QLabel* empty_;
    QLabel* scopeHelp_;
    QWidget* cards_;
    QVBoxLayout* cardRows_;
    std::vector<BotCard*> shownCards_;
};

namespace bot_list {

// The desktop host's agent store page; StateError with a localised text when it cannot be opened.
QCoro::Task<void> openAgentStore();

}  // namespace bot_list
}  // namespace tavik
