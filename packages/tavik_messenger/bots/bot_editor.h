#pragma once

// The dialog in which the user creates a webhook bot or edits one: name, webhook, switches, permissions,
// the two optional message processors and the chats the bot serves. It validates the whole form, sends the
// create or update request and closes with the server's reply; cancel closes it with nothing. A new bot may
// be prefilled from a bot link, which the dialog asks the user to review.
//
// Object names: "botEditor", "botEditorReview", "botEditorUnknown", "botEditorName", "botEditorUrl",
// "botEditorAutoConnect", "botEditorEnabled", "botEditorAllowBots", "botEditorPermission.<key>",
// "botEditorIncoming" / "botEditorOutgoing" (sections) with ".enable", ".url", ".timeout", ".priority",
// ".all" and ".chat.<chat id>", "botEditorAllPersonal", "botEditorScopeHelp", "botEditorNoChats",
// "botEditorScope.<chat id>", "botEditorError", "botEditorCancel", "botEditorSave".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <boost/json/object.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/actions/action_link.h"
#include "tavik_messenger/bots/bot_editor_form.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tavik {

class ApiTransport;
class BotOptionRow;
class DirectoryController;

namespace ui {
class TextField;
}

struct BotEditorRequest {
    std::shared_ptr<ApiTransport> transport;
    std::shared_ptr<DirectoryController> directory;
    // The bot being edited; none for a new bot.
    std::optional<boost::json::object> bot;
    // For a new bot only: the link it is prefilled from.
    std::optional<ActionLink> actionLink;
    // The edition's title for the client context; none without an edition.
    std::optional<std::string> presentationTitle;
};

class BotEditor : public QWidget {
    Q_OBJECT
public:
    explicit BotEditor(BotEditorRequest request, QWidget* parent = nullptr);

    const BotEditorForm& form() const { return form_; }

private:
    struct Processor {
        bool incoming = true;
        QWidget* section = nullptr;
        BotOptionRow* enable = nullptr;
        QWidget* details = nullptr;
        ui::TextField* url = nullptr;
        ui::TextField* timeout = nullptr;
        ui::TextField* priority = nullptr;
        BotOptionRow* all = nullptr;
        QVBoxLayout* chatRows = nullptr;
        std::vector<std::string> shownChats;
        std::vector<BotOptionRow*> chats;
    };

    BotProcessorForm& formOf(const Processor& processor);
    void buildProcessor(Processor& processor, QVBoxLayout* column);
    // Rebuilds the rows of a chat list only when its ids changed; true when it did.
    bool syncChats(QVBoxLayout* rows, std::vector<std::string>& shown, std::vector<BotOptionRow*>& widgets,
                   const std::vector<std::string>& ids, const std::string& namePrefix, bool scope);
    QString chatTitle(const std::string& chatId, bool scope) const;
    void refresh();
    void retranslate();
    static QCoro::Task<void> save(QPointer<BotEditor> editor);

    BotEditorRequest request_;
    BotEditorForm form_;
    bool busy_ = false;
    std::optional<std::string> errorKey_;

    QLabel* review_;
    QLabel* unknown_;
    ui::TextField* name_;
    ui::TextField* url_;
    BotOptionRow* autoConnect_;
    BotOptionRow* enabled_;
    BotOptionRow* allowBots_;
    QLabel* contextTitle_;
    QLabel* contextHelp_;
    QLabel* contextNote_;
    std::vector<std::pair<std::string, BotOptionRow*>> permissions_;
    Processor incoming_;
    Processor outgoing_;
    BotOptionRow* allPersonal_;
    QLabel* scopeHelp_;
    QLabel* noChats_;
    QWidget* scopeList_;
    QVBoxLayout* scopeRows_;
    std::vector<std::string> shownScope_;
    std::vector<BotOptionRow*> scope_;
    QLabel* error_;
    QPushButton* cancel_;
    QPushButton* save_;
};

namespace bot_editor {

// Shows the editor over `context`; the reply of a successful save, or none when cancelled.
QCoro::Task<std::optional<boost::json::object>> show(QWidget* context, BotEditorRequest request);

}  // namespace bot_editor
}  // namespace tavik
