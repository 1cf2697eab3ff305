#pragma once

// The catalogue of the server's public communities, shown as a full page: loaded a page at a time,
// filtered by a local search over the loaded ones, with the create button. Choosing a community joins it
// (after a question, unless the user already has a role there), stores its record in the account's
// directory and closes the page with its conversation key.
//
// Object names: "communityCatalog", "catalogBack", "catalogTitle", "catalogCreate", "catalogSearch" (line
// edit "catalogSearch.input"), "catalogError", "catalogProgress", "catalogList" (a list view over
// CommunityCatalogModel: one painted row per shown record, no widget per row), "catalogEmpty", "catalogMore".

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_messenger/directory/directory_state.h"

class QLabel;
class QListView;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tavik {

class CommunityCatalogModel;
class DirectoryController;

namespace ui {
class EmptyState;
class SearchPill;
}

class CommunityCatalogScreen : public QWidget {
    Q_OBJECT
public:
    explicit CommunityCatalogScreen(std::shared_ptr<DirectoryController> directory, QWidget* parent = nullptr);

    // What the catalogue holds and shows (for tests and the screen's own refresh).
    const std::vector<ChatRecord>& items() const;
    CommunityCatalogModel* model() const { return model_; }
    const std::string& nextCursor() const { return nextCursor_; }
    bool hasMore() const { return hasMore_; }
    bool loading() const { return loading_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> load(QPointer<CommunityCatalogScreen> page);
    static QCoro::Task<void> open(QPointer<CommunityCatalogScreen> page, ChatRecord record);
    static QCoro::Task<void> create(QPointer<CommunityCatalogScreen> page);
    static QCoro::Task<bool> askJoin(QPointer<CommunityCatalogScreen> page, bool channel, std::string title);
    void activate(const QModelIndex& index);
    void close(std::optional<std::string> key);
    void retranslate();
    void refresh();

    std::shared_ptr<DirectoryController> directory_;
    std::string nextCursor_;
    bool loading_ = false;
    bool hasMore_ = true;
    // A community is being joined and stored: further choices wait.
    bool opening_ = false;
    std::optional<std::string> errorKey_;

    QToolButton* back_;
    QLabel* title_;
    QPushButton* create_;
    ui::SearchPill* search_;
    QLabel* error_;
    QProgressBar* progress_;
    CommunityCatalogModel* model_;
    QListView* list_;
    ui::EmptyState* empty_;
    QPushButton* more_;
};

// Pushes the catalogue on the Navigator of `context`; completes with "@" + the chosen community's id, or
// none when the user left the page another way (or there is no navigator).
QCoro::Task<std::optional<std::string>> showCommunityCatalog(QWidget* context,
                                                             std::shared_ptr<DirectoryController> directory);

}  // namespace tavik
