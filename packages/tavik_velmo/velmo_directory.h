#pragma once

// The edition's chat and contact list: the archive switch (chats page only), a rounded search field whose
// one query holds on both pages, two tabs over a two-page pager (chats, contacts), the floating button and
// painted rows (avatar, pin mark, unread badge or clock). A long press or right click on a row opens its
// actions sheet. It reads the directory on every update() and changes nothing itself but a chat's pin and
// archive flags.
//
// Object names: "velmoDirectory", "velmoDirectory.archived" (check box), "velmoDirectory.search" (line
// edit), "velmoDirectory.tab.chats" and "velmoDirectory.tab.contacts" (checkable; the chosen one is checked),
// "velmoDirectory.underline", "velmoDirectory.pager",
// "velmoDirectory.chats" and "velmoDirectory.contacts" (QListViews; directory_row::KeyRole gives a row's
// key), "velmoDirectory.chatsEmpty" and "velmoDirectory.contactsEmpty", "velmoDirectory.fab". The sheet is
// the edition's ActionsSheet: "actionsSheet.row.<n>".

#include <qcoro/qcorotask.h>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "tavik_messenger/directory/directory_controller.h"
#include "tavik_messenger/directory/directory_list.h"
#include "tavik_messenger/directory/directory_row.h"
#include "tavik_messenger/ui/snack_bar.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QVariantAnimation;

namespace tavik {
class DirectoryRowModel;
namespace ui {
class SearchPill;
class Switch;
}
}


namespace tavik::velmo {

class VelmoDirectory : public DirectoryList {
    Q_OBJECT
public:
    explicit VelmoDirectory(DirectoryActions actions, QWidget* parent = nullptr);

    void update(const DirectoryActions& actions) override;

    // 0: chats, 1: contacts.
    int page() const { return page_; }
    void showPage(int page);
    QListView* chatList() const { return lists_[0]; }
    QListView* contactList() const { return lists_[1]; }
    DirectoryRowModel* model(int page) const { return models_[page]; }

    static std::vector<DirectoryRow> chatRows(DirectoryController& directory, const std::string& query,
                                              bool archived, DirectoryRowCache* cache = nullptr);
    static std::vector<DirectoryRow> contactRows(DirectoryController& directory, const std::string& query);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void refresh(bool force);
    void placePages();
    void placeUnderline();
    void leaveSearch();
    void placeFab();
    void openRow(int page, const QString& key);
    void openSheet(int page, const QString& key);
    void runFlag(const std::string& key, const std::string& flag);
    QCoro::Task<void> toggleFlag(std::string key, std::string flag);

    DirectoryActions actions_;
    int page_ = 0;
    std::string query_;
    bool archived_ = false;

    std::shared_ptr<const DirectoryController::ChatList> seenChats_;
    std::shared_ptr<const DirectoryController::Contacts> seenContacts_;
    DirectoryRowCache rowCache_;

    QWidget* archiveRow_;
    ui::Switch* archiveSwitch_;
    ui::SearchPill* searchPill_;
    QLineEdit* search_;
    QPushButton* tabs_[2];
    QWidget* underline_;
    QWidget* pager_;
    QWidget* pages_[2];
    QListView* lists_[2];
    DirectoryRowModel* models_[2];
    QWidget* empties_[2];
    QLabel* emptyTexts_[2];
    QPushButton* fab_;
    QPointer<ui::SnackBar> snackBar_;
    QVariantAnimation* slide_;
    double offset_ = 0;  // 0: chats page in view, 1: contacts page
};

}  // namespace tavik::velmo
