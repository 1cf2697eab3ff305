#pragma once

// The contact dialog (add or edit one contact, copy its contact link, delete it) and the contact deletion
// question. The dialog checks nothing itself: the server decides whether an id or a name is acceptable.
//
// Object names: "contactId" and "contactName" (line edits "<name>.input"), "contactNameCounter",
// "contactCopyLink", "contactError", "contactProgress", "contactDelete", "contactCancel", "contactSave".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavik {

class DirectoryController;

namespace ui {
class TextField;
}

class ContactDialog : public QWidget {
    Q_OBJECT
public:
    ContactDialog(std::shared_ptr<DirectoryController> directory, std::optional<std::string> id,
                  std::optional<std::string> initialUsername, std::optional<std::string> initialName,
                  QWidget* parent = nullptr);

    bool busy() const { return busy_; }

private:
    static QCoro::Task<void> save(QPointer<ContactDialog> dialog, bool remove);
    static QCoro::Task<void> copyLink(QPointer<ContactDialog> dialog);
    void setBusy(bool busy);
    void refresh();

    std::shared_ptr<DirectoryController> directory_;
    std::optional<std::string> id_;
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    ui::TextField* idField_;
    ui::TextField* nameField_;
    QLabel* counter_;
    QPushButton* copyLink_;
    QLabel* error_;
    QProgressBar* progress_;
    QPushButton* delete_;
    QPushButton* cancel_;
    QPushButton* save_;
};

namespace directory_view {

// True when the dialog closed after a successful save or deletion; false when it was cancelled. Not closed
// from outside; Esc and the close button wait while it is busy.
QCoro::Task<bool> editContact(QWidget* context, std::shared_ptr<DirectoryController> directory,
                              std::optional<std::string> id, std::optional<std::string> initialUsername = {},
                              std::optional<std::string> initialName = {});
// The yes/no question before a contact is deleted; a dismissal answers no.
QCoro::Task<bool> confirmContactDeletion(QWidget* context, QString name);

}  // namespace directory_view
}  // namespace tavik
