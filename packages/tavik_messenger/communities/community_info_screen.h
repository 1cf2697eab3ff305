#pragma once

// The page about one community, shown as a full page: title, kind, description, member count and the
// commands of the user's role there. A non-member joins; a member switches notifications, sees the members
// and leaves; an owner or admin edits; the owner changes roles and deletes. Commands run one at a time and
// reload the page afterwards; a successful leave or delete closes it.
//
// Object names: "communityInfo", "infoBack", "infoTitle", "infoError", "infoProgress", "infoName",
// "infoKind", "infoDescription", "infoMemberCount", "infoJoin", "infoNotices" (a switch with its title;
// its subtitle "infoNotices.subtitle"), "infoGroupBots", "infoEdit", "infoMembers",
// "infoMember.<n>" (n: the entry's place in the list; its labels "infoMember.<n>.id" and
// "infoMember.<n>.role", the owner's role menu "infoMember.<n>.menu" with the actions
// "infoMember.<n>.admin" and "infoMember.<n>.member"), "infoRemove".

#include <qcoro/qcorotask.h>
#include <boost/json/object.hpp>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/communities/community_answers.h"
#include "tavik_messenger/directory/directory_state.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tavik {

namespace ui {
class Switch;
}

class DirectoryController;

// Opens the community's bot grants: the page it is shown on, the community's chat id and whether the user
// owns the community.
using GroupBotsOpener = std::function<void(QWidget* page, const std::string& chatId, bool isOwner)>;

class CommunityInfoScreen : public QWidget {
    Q_OBJECT
public:
    // `id` is the community's chat id. Without `openGroupBots` the bot-grant entry is not offered.
    CommunityInfoScreen(std::shared_ptr<DirectoryController> directory, std::string id,
                        GroupBotsOpener openGroupBots = {}, QWidget* parent = nullptr);

    const std::optional<ChatRecord>& chat() const { return chat_; }
    const std::vector<CommunityMember>& members() const { return members_; }
    bool busy() const { return busy_; }

private:
    static QCoro::Task<void> load(QPointer<CommunityInfoScreen> page);
    static QCoro::Task<void> action(QPointer<CommunityInfoScreen> page, std::string name,
                                    boost::json::object extra);
    static QCoro::Task<void> remove(QPointer<CommunityInfoScreen> page, bool deleting);
    static QCoro::Task<void> edit(QPointer<CommunityInfoScreen> page);
    void showMembers();
    void close();
    void retranslate();
    void refresh();

    std::shared_ptr<DirectoryController> directory_;
    std::string id_;
    GroupBotsOpener openGroupBots_;
    std::optional<ChatRecord> chat_;
    std::vector<CommunityMember> members_;
    bool groupBotsEnabled_ = false;
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    // What the member rows were built for.
    std::vector<CommunityMember> shownMembers_;
    bool shownAsOwner_ = false;

    QToolButton* back_;
    QLabel* title_;
    QLabel* error_;
    QProgressBar* progress_;
    QWidget* details_;
    QLabel* name_;
    QLabel* kind_;
    QLabel* description_;
    QLabel* memberCount_;
    QPushButton* join_;
    QWidget* notices_;
    ui::Switch* noticesSwitch_;
    QLabel* noticesSubtitle_;
    QPushButton* groupBots_;
    QPushButton* edit_;
    QWidget* memberSection_;
    QLabel* membersHeading_;
    QVBoxLayout* memberRows_;
    QPushButton* remove_;
};

// Pushes the page on the Navigator of `context` and completes when it is closed (at once without one).
QCoro::Task<void> showCommunityInfo(QWidget* context, std::shared_ptr<DirectoryController> directory,
                                    std::string id, GroupBotsOpener openGroupBots = {});

}  // namespace tavik
