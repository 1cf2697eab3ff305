#pragma once

// The messenger's own chat and contact list, shown when the edition brings none: an archive switch, the
// chats/contacts selector, a search field, the add button, the communities button and the painted rows.
// It reads the directory on every update() and changes nothing itself but a chat's pin and archive flags;
// everything else goes through the chat screen's callbacks.
//
// Object names: "directoryView", "directoryView.archived" (check box), "directoryView.mode" (selector; its
// segments "directoryView.mode.chats" and "directoryView.mode.contacts"), "directoryView.search" (its line
// edit "directoryView.search.input"), "directoryView.add", "directoryView.communities",
// "directoryView.list" (a QListView; directory_row::KeyRole gives each row's key), "directoryView.empty",
// and the row menu "directoryView.menu" with actions "directoryView.menu.<value>" (pinned, archived,
// delete; edit and delete for contacts).

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/directory/directory_list.h"
#include "tavik_messenger/directory/directory_row.h"

class QLabel;
class QListView;
class QMenu;
class QPushButton;

namespace tavik {

class DirectoryRowModel;

namespace ui {
class SegmentedSelector;
class Switch;
class TextField;
}  // namespace ui

class DirectoryView : public DirectoryList {
    Q_OBJECT
public:
    DirectoryView(DirectoryActions actions, std::function<void()> communities, QWidget* parent = nullptr);

    void update(const DirectoryActions& actions) override;

    bool contactsMode() const { return contactsMode_; }
    QListView* list() const { return list_; }
    DirectoryRowModel* model() const { return model_; }

    // The rows of the plain list for the directory's current state; with a cache, only the rows whose inputs
    // changed are built anew.
    static std::vector<DirectoryRow> chatRows(DirectoryController& directory, const std::string& query,
                                              bool showArchived, DirectoryRowCache* cache = nullptr);
    static std::vector<DirectoryRow> contactRows(DirectoryController& directory, const std::string& query);

private:
    void retranslate();
    // Re-reads the directory into the rows; `force` also when it holds the same objects as last time.
    void refresh(bool force);
    void openRow(const QString& key);
    void openMenu(const QString& key, const QPoint& globalPos);
    void choose(const std::string& key, const QString& value);
    QCoro::Task<void> toggleFlag(std::string key, std::string flag);

    DirectoryActions actions_;
    std::function<void()> communities_;
    bool contactsMode_ = false;
    bool showArchived_ = false;
    std::string query_;

    std::shared_ptr<const DirectoryController::ChatList> seenChats_;
    std::shared_ptr<const DirectoryController::Contacts> seenContacts_;
    DirectoryRowCache rowCache_;

    ui::Switch* archived_;
    ui::SegmentedSelector* mode_;
    ui::TextField* search_;
    QPushButton* add_;
    QPushButton* communitiesButton_;
    QListView* list_;
    DirectoryRowModel* model_;
    QLabel* empty_;
};

}  // namespace tavik
