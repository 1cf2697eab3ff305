#pragma once

// A community's bot grants, shown as a full page: the grants the server keeps for the community, a picker of
// the user's own eligible bots with a read/reply switch to ask for one, and per grant the changes the user's
// role allows (the community's owner approves pending ones; the owner and the bot's owner revoke). Every
// change is confirmed first and sent with a client-chosen grant id; a failed request keeps its id, so
// trying again is the same request to the server. The server has the last word on every change.
//
// Object names: "groupBots", "groupBotsBack", "groupBotsTitle", "groupBotsRefresh", "groupBotsProgress",
// "groupBotsConsent", "groupBotsError", "groupBotsGrant.<n>" (n: the grant's place in the list; its labels
// ".title", ".origin", ".state", ".access", ".command" and buttons ".approve", ".revoke"),
// "groupBotsChoose", "groupBotsPicker", "groupBotsReply", "groupBotsRequest".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <boost/json/object.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavik {

class DirectoryController;

namespace ui {
class Switch;
}

namespace group_bots {

// What a user may do with one grant. The server decides in the end; this only offers.
struct GrantButtons {
    bool approve = false;
    bool revoke = false;
    friend bool operator==(const GrantButtons&, const GrantButtons&) = default;
};
GrantButtons buttonsFor(const boost::json::object& grant, bool isOwner, const std::string& userId);
// The text key of a grant's state: active, pending or inactive.
const char* stateKey(const boost::json::object& grant);
// A bot of GET /api/v1/bots that may be offered: enabled, its webhook confirmed and with an address.
bool eligible(const boost::json::object& bot);
// Scheme, host and port of an http(s) address; "" for anything else.
std::string webOrigin(const std::string& url);
// The "bots" array of an answer (the grants of a community or the user's bots) as objects; FormatError
// when it is missing or holds anything else.
std::vector<boost::json::object> botsOf(const boost::json::object& answer);

}  // namespace group_bots

class GroupBotSettings : public QWidget {
    Q_OBJECT
public:
    // `chatId` is the community's chat id; `isOwner` whether the user owns the community. Loads at once.
    GroupBotSettings(std::shared_ptr<DirectoryController> directory, std::string chatId, bool isOwner,
                     QWidget* parent = nullptr);

    const std::vector<boost::json::object>& grants() const { return grants_; }
    const std::vector<boost::json::object>& bots() const { return bots_; }
    const std::optional<std::string>& selectedBotId() const { return selectedBotId_; }
    bool busy() const { return busy_; }
    // Loads started and not yet answered.
    int loading() const { return loadsRunning_; }

private:
    static QCoro::Task<void> load(QPointer<GroupBotSettings> page);
    static QCoro::Task<void> change(QPointer<GroupBotSettings> page, std::string action,
                                    boost::json::object record);
    void requestSelected();
    void close();
    void retranslate();
    void refresh();
    void showGrants();
    void showPicker();

    std::shared_ptr<DirectoryController> directory_;
    std::string chatId_;
    bool isOwner_;
    std::string userId_;

    std::vector<boost::json::object> grants_;
    std::vector<boost::json::object> bots_;
    std::optional<std::string> selectedBotId_;
    std::optional<std::string> errorKey_;
    bool reply_ = false;
    bool busy_ = false;
    // Bot id -> the grant id of a request the server has not accepted yet: a retry sends the same id.
    std::map<std::string, std::string> pendingGrantIds_;
    // Only the answer of the newest load is shown; older ones arriving late are dropped.
    std::uint64_t loadsStarted_ = 0;
    int loadsRunning_ = 0;

    QToolButton* back_;
    QLabel* title_;
    QToolButton* refresh_;
    QProgressBar* progress_;
    QLabel* consent_;
    QLabel* error_;
    QVBoxLayout* cards_;
    QLabel* choose_;
    QComboBox* picker_;
    ui::Switch* replySwitch_;
    QPushButton* request_;
};

// Pushes the page on the Navigator of `context` and completes when it is closed (at once without one).
QCoro::Task<void> showGroupBotSettings(QWidget* context, std::shared_ptr<DirectoryController> directory,
                                       std::string chatId, bool isOwner);

}  // namespace tavik
