#pragma once

// Creates a community (without a record) or edits the title and description of one (with its record). It
// sends the request itself, stores the server's answer in the account's directory and closes with it. The
// kind is chosen only when creating. A new community's id is drawn at the first save and kept for every
// retry of the same dialog, so a create whose answer was lost is answered with the same community again.
//
// Object names: "communityEdit", "communityEditType" (segments "communityEditType.group" and ".channel"),
// "communityEditTitle" (line edit "communityEditTitle.input"), "communityEditTitleCounter",
// "communityEditDescription", "communityEditDescriptionCounter", "communityEditNote", "communityEditError",
// "communityEditProgress", "communityEditCancel", "communityEditSave".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "tavik_messenger/directory/directory_state.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tavik {

class DirectoryController;

namespace ui {
class SegmentedSelector;
class TextField;
}  // namespace ui

inline constexpr int kCommunityTitleLimit = 80;
inline constexpr int kCommunityDescriptionLimit = 1000;

class CommunityEditDialog : public QWidget {
    Q_OBJECT
public:
    CommunityEditDialog(std::shared_ptr<DirectoryController> directory, std::optional<ChatRecord> chat,
                        QWidget* parent = nullptr);

    bool creating() const { return !chat_; }
    const std::string& type() const { return type_; }

private:
    static QCoro::Task<void> save(QPointer<CommunityEditDialog> dialog);
    // The id of the saved community: the record's, else one drawn once for this dialog.
    const std::string& communityId();
    void refresh();

    std::shared_ptr<DirectoryController> directory_;
    std::optional<ChatRecord> chat_;
    std::string id_;
    std::string type_ = "group";
    bool busy_ = false;
    std::optional<std::string> errorKey_;
    ui::SegmentedSelector* types_;
    ui::TextField* title_;
    QLabel* titleCounter_;
    QLabel* descriptionLabel_;
    QPlainTextEdit* description_;
    QLabel* descriptionCounter_;
    QLabel* note_;
    QLabel* error_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QPushButton* save_;
};

// Shows the dialog over `context`; completes with the record the server returned for the saved community,
// or none when it closed without saving (cancel, Esc, a click outside). A click outside while a save runs
// closes it too: the save still completes and is stored, the caller gets nothing.
QCoro::Task<std::optional<ChatRecord>> showCommunityEditor(QWidget* context,
                                                           std::shared_ptr<DirectoryController> directory,
                                                           std::optional<ChatRecord> chat);

}  // namespace tavik
