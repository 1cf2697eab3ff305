#pragma once

// The account's settings page, pushed as a full page. It closes with "account-deletion-pending" after the
// server accepted the account's deletion, with a new server origin after the user chose another server, or
// with nothing when the user leaves it.
//
// The page is a column of sections under its app bar: the general section (language, about, password and
// the server; not in agents mode), then the bots section (BotListSection), which loads the user's bots
// when the page is shown and, for a bot link, opens the editor for a new bot afterwards.
//
// Object names: "botSettings", "settingsBack", "settingsTitle", "settingsRefresh", "settingsGeneral",
// "settingsLanguage", "settingsSafety", "settingsAbout", "settingsPassword", "settingsServer" (subtitle
// "settingsServer.subtitle"), and the bots section "botList".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/directory/chat_entry.h"
#include "tavik_messenger/safety/delete_account_dialog.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tavik::ui {
class SettingsEntry;
}

namespace tavik {

class ApiTransport;
class BotListSection;
class DirectoryController;

struct BotSettingsRequest {
    bool agentsOnly = false;
    std::optional<ChatEntry> scopeChat;
    std::optional<std::string> actionLink;
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<DirectoryController> directory;
    // Told of the account deletion request's steps, before this page closes with its result.
    safety_ui::DeletionListener deletionListener;
};

inline constexpr const char* kAccountDeletionPending = "account-deletion-pending";

class BotSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit BotSettingsScreen(BotSettingsRequest request, QWidget* parent = nullptr);

    const BotSettingsRequest& request() const { return request_; }
    BotListSection* bots() const { return bots_; }

private:
    QWidget* generalSection();
    QWidget* botSection();
    ui::SettingsEntry* entry(const char* name, const char* icon);
    // Takes the page off its navigator with `result` (none: the user left).
    void close(std::optional<std::string> result);
    void retranslate();
    static QCoro::Task<void> safety(QPointer<BotSettingsScreen> page);
    static QCoro::Task<void> about(QPointer<BotSettingsScreen> page);
    static QCoro::Task<void> password(QPointer<BotSettingsScreen> page);
    static QCoro::Task<void> server(QPointer<BotSettingsScreen> page);

    BotSettingsRequest request_;
    QToolButton* back_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* refresh_;
    // The sections, top to bottom.
    QVBoxLayout* sections_;
    ui::SettingsEntry* safety_ = nullptr;
    ui::SettingsEntry* about_ = nullptr;
    ui::SettingsEntry* password_ = nullptr;
    ui::SettingsEntry* server_ = nullptr;
    BotListSection* bots_ = nullptr;
};

// Pushes the settings page on the Navigator of `context`; completes with its result once it is popped
// (none without a navigator).
QCoro::Task<std::optional<std::string>> showBotSettings(QWidget* context, BotSettingsRequest request);

}  // namespace tavik
